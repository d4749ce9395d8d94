// Where a benchmark finds the project: the source tree, from this header's
// place in it, and the Kestrune of the build tree the benchmark was built in.
#pragma once

#include <unistd.h>

#include <string>

namespace bench {

// The repository root; "." when this header is not where it was built from.
inline std::string SourceDir() {
  const std::string f = __FILE__;
  const size_t at = f.rfind("/bench/");
  return at == std::string::npos ? std::string(".") : f.substr(0, at);
}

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
