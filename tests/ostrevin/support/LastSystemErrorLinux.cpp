/*
 * Stores the code in errno, narrowed to errno's type, int.
 */
#include "tests/ostrevin/support/LastSystemError.h"

#include <cerrno>

namespace ostrevin_test {

void setLastSystemError(unsigned long code) { errno = static_cast<int>(code); }

}  // namespace ostrevin_test
