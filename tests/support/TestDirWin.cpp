#include "tests/support/TestDir.h"

#include <cstdlib>

// The Windows log directory is TEMP with a separator added by the log.
void TestDir::UseAsLogDir() const { _putenv_s("TEMP", m_Path.c_str()); }
