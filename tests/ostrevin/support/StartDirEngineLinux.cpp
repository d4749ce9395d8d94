/*
 * Places the engine as a file in the start directory, either a script written from the steps or
 * what placeEngine puts there. The current directory is left alone, so enter and the destructor do
 * nothing.
 */
#include "tests/ostrevin/support/StartDirEngine.h"

#include <sys/stat.h>

#include "tests/ostrevin/support/EngineInStartDir.h"
#include "tests/support/TestDir.h"

namespace ostrevin_test {

StartDirEngine::StartDirEngine(const std::string& startDir) : m_startDir(startDir) {}

StartDirEngine::~StartDirEngine() = default;

void StartDirEngine::enter() {}

void StartDirEngine::fake(const std::string& workDir, const EngineSteps& steps) {
  const std::string path = m_startDir + "/Kestrune";
  TestDir::WriteFile(path, steps.shellScript(workDir));
  // Without the execute bit the script could not be started.
  chmod(path.c_str(), 0755);
}

bool StartDirEngine::placeBuilt() { return placeEngine(m_startDir); }

}  // namespace ostrevin_test
