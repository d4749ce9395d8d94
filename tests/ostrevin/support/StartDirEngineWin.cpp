/*
 * Makes the start directory current and copies the wanted engine into it as kestrunw.exe. Both
 * placing methods enter first, and m_placed names the program there, so a copy is made only when
 * the program changes; the step file is written anew for each fake.
 */
#include "tests/ostrevin/support/StartDirEngine.h"

#include <windows.h>

#include "SysUtilsWin/WideText.h"
#include "tests/ostrevin/support/EngineInStartDir.h"
#include "tests/support/TestDir.h"

namespace ostrevin_test {

namespace {

// `from` as `to`, in place of what was there.
bool copyOver(const std::string& from, const std::string& to) {
  return CopyFileW(WidenUtf8(from.c_str()).c_str(), WidenUtf8(to.c_str()).c_str(), FALSE) != 0;
}

}  // namespace

StartDirEngine::StartDirEngine(const std::string& startDir) : m_startDir(startDir) {}

StartDirEngine::~StartDirEngine() {
  if (!m_previousDir.empty()) SetCurrentDirectoryW(m_previousDir.c_str());
}

void StartDirEngine::enter() {
  // A second pass would store the start directory as the one to go back to.
  if (!m_previousDir.empty()) return;
  wchar_t current[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  // A length of MAX_PATH or more is the size needed, not a path in the buffer.
  if (length == 0 || length >= MAX_PATH) return;
  if (SetCurrentDirectoryW(WidenUtf8(m_startDir.c_str()).c_str()))
    m_previousDir.assign(current, length);
}

void StartDirEngine::fake(const std::string& workDir, const EngineSteps& steps) {
  enter();
  TestDir::WriteFile(m_startDir + "/kestrunw.steps", steps.stepText(workDir));
  // Copied once: an engine that has only just ended may still hold its file.
  if (m_placed != STAND_IN_ENGINE && copyOver(STAND_IN_ENGINE, m_startDir + "/kestrunw.exe"))
    m_placed = STAND_IN_ENGINE;
}

bool StartDirEngine::placeBuilt() {
  enter();
  const std::string& built = engineBinary();
  // When the copy fails, m_placed keeps its former value and the result is false.
  if (m_placed != built && copyOver(built, m_startDir + "/kestrunw.exe")) m_placed = built;
  return m_placed == built;
}

}  // namespace ostrevin_test
