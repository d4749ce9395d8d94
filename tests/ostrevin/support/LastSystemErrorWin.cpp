/*
 * Passes the code to SetLastError, cast to its DWORD parameter.
 */
#include "tests/ostrevin/support/LastSystemError.h"

#include <windows.h>

namespace ostrevin_test {

void setLastSystemError(unsigned long code) { SetLastError(static_cast<DWORD>(code)); }

}  // namespace ostrevin_test
