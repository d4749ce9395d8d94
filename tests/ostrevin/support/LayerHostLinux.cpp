/*
 * Does nothing, so the shared main can call it unconditionally.
 */
#include "tests/ostrevin/support/LayerHost.h"

namespace ostrevin_test {

void installLayerHost() {}

}  // namespace ostrevin_test
