// The part of the program's start-up that differs per system and that the
// headless tests' main repeats: on Windows the security layer is given the
// file layer's host (FileLayerHost::install), so that its lines and its
// handle-dump request reach the window as worker events, as in the program;
// on Linux there is nothing to give. Called once, before any test runs.
#pragma once

namespace ostrevin_test {

void installProgramHost();

}  // namespace ostrevin_test
