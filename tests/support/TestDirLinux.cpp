#include "tests/support/TestDir.h"

#include <cstdlib>

// The Linux log directory is VOBRISK_TEMP taken verbatim, so it ends in '/'.
void TestDir::UseAsLogDir() const { setenv("VOBRISK_TEMP", (m_Path + "/").c_str(), 1); }
