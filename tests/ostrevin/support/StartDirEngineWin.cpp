#include "tests/ostrevin/support/StartDirEngine.h"

#include <windows.h>

#include "SysUtilsWin/WideText.h"
#include "tests/support/TestDir.h"

namespace ostrevin_test {

namespace {

bool copyInto(const std::string& from, const std::string& to) {
  const std::wstring target = WidenUtf8(to.c_str());
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return CopyFileW(WidenUtf8(from.c_str()).c_str(), target.c_str(), TRUE) != 0;
}

}  // namespace

StartDirEngine::StartDirEngine(const std::string& startDir) : m_startDir(startDir) {}

StartDirEngine::~StartDirEngine() {
  if (!m_previousDir.empty()) SetCurrentDirectoryW(WidenUtf8(m_previousDir.c_str()).c_str());
}

void StartDirEngine::enter() {
  if (!m_previousDir.empty()) return;
  wchar_t current[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  if (length == 0 || length >= MAX_PATH) return;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, current, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
  std::string previous(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, current, static_cast<int>(length), previous.data(), bytes,
                      nullptr, nullptr);
  if (SetCurrentDirectoryW(WidenUtf8(m_startDir.c_str()).c_str())) m_previousDir = previous;
}

void StartDirEngine::fake(const std::string& workDir, const EngineSteps& steps) {
  enter();
  TestDir::WriteFile(m_startDir + "/kestrunw.steps", steps.stepText(workDir));
  copyInto(STAND_IN_ENGINE, m_startDir + "/kestrunw.exe");
}

bool StartDirEngine::placeBuilt() {
  enter();
  return copyInto(std::string(KESTRUNW_DIR) + "/kestrunw.exe", m_startDir + "/kestrunw.exe");
}

}  // namespace ostrevin_test
