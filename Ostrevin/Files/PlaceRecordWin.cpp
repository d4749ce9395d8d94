// The Windows parts of the record: a file's volume serial number and file
// index, the appending write through a wide-name open, and whether a process
// still runs.
#include "Ostrevin/Files/PlaceRecord.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

std::wstring wide(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size()).ToStdWstring();
}

}  // namespace

// The name's own file: a reparse point is opened itself, not followed.
bool PlaceRecord::identityOf(const std::string& path, uint64_t* device, uint64_t* inode) {
  const HANDLE file = CreateFileW(
      wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return false;
  *device = info.dwVolumeSerialNumber;
  *inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool PlaceRecord::nameAbsent(const std::string& path) {
  if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void PlaceRecord::appendTo(const std::string& path, const std::string& entry) {
  const int fd =
      _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
             _S_IREAD | _S_IWRITE);
  if (fd < 0) return;
  // One write, so that a killed process leaves whole entries.
  if (_write(fd, entry.data(), static_cast<unsigned>(entry.size())) < 0) {
    // Nothing to do: only the tidying after a crash depends on it.
  }
  _close(fd);
}

bool PlaceRecord::processGone(long pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}
