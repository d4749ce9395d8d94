// LayerHost: what the recovery program's start does for its lower layers
// before any file thread runs, done by the headless tests' main. On Windows
// the security layer's host becomes the file layer's (FileLayerHost), so the
// layer's lines reach the window as worker events, as in the program; Linux
// has no such layer. Main thread, once.
#pragma once

namespace ostrevin_test {

void installLayerHost();

}  // namespace ostrevin_test
