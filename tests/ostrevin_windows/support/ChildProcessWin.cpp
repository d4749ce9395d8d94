#include "tests/ostrevin_windows/support/ChildProcess.h"

#include "tests/support/HostCommand.h"

namespace ostrevin_window_test {

namespace {

// `text` as one word of the host's shell.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

// The helpers are host programs: the command runs through the host's shell
// (HostCommand.h), which inherits DISPLAY from this process's environment.
ChildResult runChild(const std::vector<std::string>& args, const std::string& errorFile) {
  std::string command;
  for (const std::string& arg : args) command += quoted(arg) + " ";
  command += "< /dev/null 2>> " +
             (errorFile.empty() ? std::string("/dev/null") : quoted(HostPath(errorFile)));
  ChildResult result;
  result.exitCode = RunHostCommandOutput(command, &result.out);
  return result;
}

}  // namespace ostrevin_window_test
