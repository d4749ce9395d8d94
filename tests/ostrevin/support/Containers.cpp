/*
 * Makes repeatable plain data and passes it through a file to the builder script, whose exit
 * status alone decides success, as its standard output is discarded.
 */
#include "tests/ostrevin/support/Containers.h"

#include <random>

#include "tests/support/HostCommand.h"
#include "tests/support/TestDir.h"

namespace ostrevin_test {

std::string PlainData(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  // Even 4,096-byte runs cycle through 'a' to 'w' and odd ones take generator output: byte 8192 is
  // 'e' (8192 % 23 = 4). Data of at most 4,096 bytes is therefore the same for every seed.
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 23) : static_cast<char>(random());
  return data;
}

bool BuildContainer(const std::string& plainPath, const std::string& plain,
                    const std::string& container, const std::string& options) {
  TestDir::WriteFile(plainPath, plain);
  const std::string command = "python3 '" MKCONTAINER_SCRIPT "' --block-size 61440 " + options +
                              " '" + HostPath(plainPath) + "' '" + HostPath(container) +
                              "' >/dev/null";
  return RunHostCommand(command) == 0;
}

}  // namespace ostrevin_test
