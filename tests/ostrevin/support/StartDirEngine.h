// StartDirEngine: the engine that a run started from a test's start directory
// finds there. On Linux the launch starts startDir + "/Kestrune": a fake is a
// shell script of that name, the build's engine a link to it. On Windows the
// launch starts "kestrunw.exe" by the system's search order, which looks in
// the current directory before the path: the start directory becomes the
// current one (until this object goes), and a fake is the tests' stand-in
// (tests/ostrevin_files_win/stand_in_engine) copied there with its step file
// beside it, the build's engine a copy of this tree's kestrunw.exe.
// `startDir` must exist when the first engine is placed and outlive this
// object. Test thread only.
#pragma once

#include <string>

#include "tests/ostrevin/support/EngineSteps.h"

namespace ostrevin_test {

class StartDirEngine {
 public:
  explicit StartDirEngine(const std::string& startDir);
  ~StartDirEngine();
  StartDirEngine(const StartDirEngine&) = delete;
  StartDirEngine& operator=(const StartDirEngine&) = delete;

  // A fake that does `steps` in `workDir` (an existing directory), in place
  // of the one placed before.
  void fake(const std::string& workDir, const EngineSteps& steps);
  // The build's own engine; false when it could not be placed.
  bool placeBuilt();

 private:
  // Windows: the start directory made the current one, once.
  void enter();
  const std::string m_startDir;
  // Windows: the current directory before enter(), empty until then.
  std::wstring m_previousDir;
  // Windows: the program last copied into the start directory.
  std::string m_placed;
};

}  // namespace ostrevin_test
