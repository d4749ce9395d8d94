// Recovery of a large container that was not closed cleanly, beside the revert
// of the same data from a clean container: the real Kestrune binary is run on
// each, and its wall time and peak resident memory (the child's maximum RSS)
// are reported. Not part of the test suite.
//
//   recovery_bench [plain MiB (default 32)] [path of Kestrune]
//
// The containers are built by the test builder (tools/mkcontainer.py), whose
// run is limited to 300 seconds; the bench fails rather than wait longer.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/BenchPaths.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Builds the clean, the index-less and the unclean container of one plain file.
bool BuildContainers(const std::string& dir, size_t plainMiB) {
  const std::string script = dir + "/build.py";
  char body[2048];
  std::snprintf(body, sizeof body,
                "import sys, random\nsys.path.insert(0, '%s/tools')\nfrom mkcontainer import *\n"
                "r = random.Random(5)\nwords = [bytes(r.choice(b'abcdefghij ') for _ in range(8)) "
                "for _ in range(500)]\nplain = b''.join(r.choice(words) for _ in range(%zu))\n"
                "open('%s/plain', 'wb').write(plain)\n"
                "for name, kw in (('clean', {}), ('noindex', {'index': False}), "
                "('unclean', {'unclean': True})):\n"
                "    img, lay = build_from_plain(plain, block_size=61440, log_size=8192, **kw)\n"
                "    open('%s/' + name + '.cmp', 'wb').write(img)\n",
                bench::SourceDir().c_str(), (plainMiB << 20) / 8, dir.c_str(), dir.c_str());
  if (!WriteText(script, body)) return false;
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(("timeout 300 python3 '" + script + "'").c_str());
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("containers built in %.1f s\n", secs);
  return rc == 0;
}

struct Run {
  int exitCode = -1;
  double seconds = 0;
  long maxRssKiB = 0;
};

Run RunKestrune(const std::string& binary, const std::string& dir, const std::string& in,
                const std::string& out) {
  Run run;
  WriteText(out, "");
  const std::string transfer = dir + "/run.transfer";
  WriteText(transfer, in + "\n" + out + "\n");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The engine's log goes into the bench's own directory.
    setenv("VOBRISK_TEMP", (dir + "/").c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(binary.c_str(), binary.c_str(), "-f", transfer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

bool SameFile(const std::string& a, const std::string& b) {
  return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t plainMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  const std::string binary = argc > 2 ? argv[2] : bench::DefaultKestrune();
  if (plainMiB == 0 || access(binary.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "usage: recovery_bench [plain MiB] [Kestrune path] (no binary at %s)\n",
                 binary.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/recovery_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  const std::string dir(tmpl);
  int failures = 0;
  if (!BuildContainers(dir, plainMiB)) {
    std::fprintf(stderr, "container generation failed or took longer than 300 s\n");
    failures = 1;
  } else {
    std::printf("%-34s %8s %10s %12s %6s\n", "container", "exit", "seconds", "peak RSS KiB", "exact");
    const struct {
      const char* file;
      const char* what;
    } rows[] = {
        {"clean", "clean (revert, the floor)"},
        {"noindex", "no index (recovery of all)"},
        {"unclean", "index misses the last block"},
    };
    for (const auto& row : rows) {
      const std::string out = dir + "/" + row.file + ".out";
      const Run r = RunKestrune(binary, dir, dir + "/" + row.file + ".cmp", out);
      const bool exact = SameFile(out, dir + "/plain");
      std::printf("%-34s %8d %10.3f %12ld %6s\n", row.what, r.exitCode, r.seconds, r.maxRssKiB,
                  exact ? "yes" : "NO");
      if (r.exitCode != 123 || !exact) ++failures;
      std::remove(out.c_str());
    }
    std::printf("plain size %zu MiB\n", plainMiB);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return failures == 0 ? 0 : 1;
}
