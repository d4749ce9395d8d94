/*
 * Forwards to the file layer's install, keeping that dependency out of main.
 */
#include "tests/ostrevin/support/LayerHost.h"

#include "Ostrevin/Files/FileLayerHost.h"

namespace ostrevin_test {

void installLayerHost() { FileLayerHost::install(); }

}  // namespace ostrevin_test
