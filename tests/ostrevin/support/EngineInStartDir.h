// EngineInStartDir: the test build's real engine where an engine start from
// a start directory finds it. On Linux the program starts "Kestrune" from its
// start directory: placeEngine links the build's engine there. The Windows
// build starts "kestrunw.exe" by the system's search order, which looks in
// the current directory (the Windows form of the start directory) before the
// path: placeEngine copies the build's kestrunw.exe there, and the caller
// makes that directory current. engineBinary() is the build's engine itself.
// Called on the thread that starts the engines.
#pragma once

#include <string>

namespace ostrevin_test {

// True when the engine is in `startDir` (an existing directory) afterwards.
bool placeEngine(const std::string& startDir);
const std::string& engineBinary();

}  // namespace ostrevin_test
