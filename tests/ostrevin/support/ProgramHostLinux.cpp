#include "tests/ostrevin/support/ProgramHost.h"

namespace ostrevin_test {

// The Linux build's senders post to the window themselves.
void installProgramHost() {}

}  // namespace ostrevin_test
