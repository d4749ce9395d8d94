// EngineInStartDir: the test build's engine where a window started in a
// directory finds it. On Linux the program starts "Kestrune" from its start
// directory: placeEngine links the build's engine there. Under wine it starts
// "kestrunw.exe" by the system's search order, which looks in the current
// directory before the path: placeEngine copies the build's kestrunw.exe
// there. engineBinary() is the build's engine itself. Window thread only.
#pragma once

#include <string>

namespace ostrevin_window_test {

// True when the engine is in `startDir` (an existing directory) afterwards.
bool placeEngine(const std::string& startDir);
const std::string& engineBinary();

}  // namespace ostrevin_window_test
