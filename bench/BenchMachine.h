// What every benchmark prints first: the machine it ran on and how the
// engine was built, so that figures from two runs can be told apart. Also the
// repository's root and the directory of the running program, which the
// benchmarks that start Kestrune or the container builder need.
// Header-only: each benchmark is one source file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "ZLibWrapper/Crc32c.h"
#include "ZLibWrapper/ZlibInflater.h"

namespace bench {

// The directory of the running program (<build>/bench).
inline std::string SelfDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// The repository root, from this file's place in it. A compiler cache that
// rewrites paths gives __FILE__ relative to the directory the benchmark was
// compiled in, which is the one it is built into, not the one it runs in.
inline std::string SourceDir() {
  std::string f = __FILE__;
  if (!f.empty() && f[0] != '/') f = SelfDir() + "/" + f;
  const size_t at = f.rfind("/bench/");
  return at == std::string::npos ? std::string(".") : f.substr(0, at);
}

inline std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown processor";
}

inline bool OptimisedBuild() {
#if defined(__OPTIMIZE__)
  return true;
#else
  return false;
#endif
}

// True when the engine's streams are decoded by the build's accelerator.
inline bool InflateAccelerated() {
  ZlibInflater probe;
  z_stream zs{};
  const bool accelerated = probe.Init(&zs, 47) == Z_OK && probe.accelerated();
  probe.End(&zs);
  return accelerated;
}

// One line: processor, cores, the CRC-32C body, the inflate road, the build.
inline std::string MachineLine() {
  return CpuModel() + ", " + std::to_string(std::thread::hardware_concurrency()) +
         " cores; CRC-32C by " + Crc32c::BodyName() +
         "; inflate " + (InflateAccelerated() ? "ISA-L with zlib" : "zlib") + "; " +
         (OptimisedBuild() ? "optimised build" : "UNOPTIMISED BUILD: figures mean little");
}

}  // namespace bench
