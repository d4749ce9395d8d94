/*
 * Passes the start-up step straight on to FileLayerHost::install, keeping no state.
 */
#include "tests/ostrevin/support/ProgramHost.h"

#include "Ostrevin/Files/FileLayerHost.h"

namespace ostrevin_test {

void installProgramHost() { FileLayerHost::install(); }

}  // namespace ostrevin_test
