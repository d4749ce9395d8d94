/*
 * Links the engine into the start directory; symlink does not replace an existing name, so placing
 * it twice returns false.
 */
#include "tests/ostrevin/support/EngineInStartDir.h"

#include <unistd.h>

namespace ostrevin_test {

bool placeEngine(const std::string& startDir) {
  return symlink(KESTRUNE_BINARY, (startDir + "/Kestrune").c_str()) == 0;
}

const std::string& engineBinary() {
  static const std::string binary = KESTRUNE_BINARY;
  return binary;
}

}  // namespace ostrevin_test
