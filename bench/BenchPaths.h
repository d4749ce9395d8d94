// Where a benchmark finds the Kestrune of the build tree it was built in (the
// source tree comes from BenchMachine.h's SourceDir).
#pragma once

#include <unistd.h>

#include <string>

#include "bench/BenchMachine.h"

namespace bench {

// Kestrune beside the running benchmark's build directory (<build>/bench/..);
// "Kestrune" when the program's own path cannot be read.
inline std::string DefaultKestrune() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "Kestrune";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/')) + "/../Kestrune/Kestrune";
}

}  // namespace bench
