/*
 * Hands commands to the C library's shell calls and returns their raw wait status: exit code 1
 * comes back as 256.
 */
#include "tests/support/HostCommand.h"

#include <cstdio>
#include <cstdlib>

int RunHostCommand(const std::string& command) { return std::system(command.c_str()); }

int RunHostCommandOutput(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  // Reads to the end before pclose closes the pipe.
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    output->append(chunk, got);
  return pclose(pipe);
}

std::string HostPath(const std::string& path) { return path; }
