// Windows: the system gives no descriptor for a process. The file thread
// ends a Windows engine through its process id, with its children
// (CCompressFile::endEngine), so no handle is kept in the slot.
#include "Ostrevin/Files/ProcessHandle.h"

int ProcessHandle::open(pid_t /*pid*/) { return -1; }

bool ProcessHandle::signal(int /*handle*/, int /*signal*/) { return false; }
