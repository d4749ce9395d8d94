/*
 * Copies the engine under its UTF-8 paths widened for the system; the TRUE makes CopyFileW fail,
 * and placeEngine return false, when the target exists.
 */
#include "tests/ostrevin/support/EngineInStartDir.h"

#include <windows.h>

#include "SysUtilsWin/WideText.h"

namespace ostrevin_test {

bool placeEngine(const std::string& startDir) {
  const std::wstring target = WidenUtf8((startDir + "/kestrunw.exe").c_str());
  return CopyFileW(WidenUtf8(engineBinary().c_str()).c_str(), target.c_str(), TRUE) != 0;
}

const std::string& engineBinary() {
  static const std::string binary = std::string(KESTRUNW_DIR) + "/kestrunw.exe";
  return binary;
}

}  // namespace ostrevin_test
