// Reverting a large container with the real Kestrune binary, beside a plain
// program that inflates the same data blocks with the installed zlib and
// writes their logs out. Prints both wall times and both memory peaks (the
// children's maximum resident size). Not part of the test suite.
//
//   revert_bench [SIZE[K|M|G]] [--kestrune PATH] [--keep]
//
// SIZE is the plain size (default 1G). The container is built in a fresh
// temporary directory with tools/mkcontainer.py (block size 61440), which
// takes some minutes for 1 GiB; --keep leaves the directory behind.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr unsigned kBlockSize = 61440;
constexpr unsigned kHeaderSize = 512;

std::string SourceDir() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind("/bench/"));
}

std::string SelfDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

unsigned long long ParseSize(const char* text) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end == 'K' || *end == 'k') v <<= 10;
  if (*end == 'M' || *end == 'm') v <<= 20;
  if (*end == 'G' || *end == 'g') v <<= 30;
  return v;
}

// Mixed plain data: text-like runs, long repeats and random bytes by turns.
bool WritePlain(const std::string& path, unsigned long long size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::mt19937_64 gen(42);
  std::vector<unsigned char> chunk(1 << 16);
  static const char kWords[] = "the quick brown fox jumps over a lazy dog and reverts a file ";
  for (unsigned long long done = 0, n = 0; done < size; ++n) {
    switch (n % 4) {
      case 0:
      case 2:
        for (size_t i = 0; i < chunk.size(); ++i)
          chunk[i] = static_cast<unsigned char>(kWords[(i * 7 + n) % (sizeof kWords - 1)]);
        break;
      case 1:
        std::memset(chunk.data(), static_cast<int>(n & 0xFF), chunk.size());
        break;
      default:
        for (size_t i = 0; i < chunk.size(); i += 8) {
          const unsigned long long r = gen();
          std::memcpy(&chunk[i], &r, 8);
        }
    }
    const size_t take = static_cast<size_t>(std::min<unsigned long long>(chunk.size(), size - done));
    if (std::fwrite(chunk.data(), 1, take, f) != take) {
      std::fclose(f);
      return false;
    }
    done += take;
  }
  return std::fclose(f) == 0;
}

struct ChildResult {
  int status = -1;
  double seconds = 0;
  long maxRssKiB = 0;
};

// Runs fn in a child process; its exit status, wall time and memory peak.
template <typename Fn>
ChildResult RunChild(Fn fn) {
  ChildResult r;
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.maxRssKiB = usage.ru_maxrss;
  return r;
}

// The plain program: inflate each data block's stream and write its logs'
// bytes at their plain positions.
int InflateAndWrite(const std::string& container, const std::string& target) {
  std::FILE* in = std::fopen(container.c_str(), "rb");
  std::FILE* out = std::fopen(target.c_str(), "r+b");
  if (in == nullptr || out == nullptr) return 2;
  std::vector<unsigned char> block(kBlockSize), plain(8u << 20);
  if (std::fseek(in, kHeaderSize, SEEK_SET) != 0) return 2;
  size_t got;
  while ((got = std::fread(block.data(), 1, kBlockSize, in)) > 0) {
    if (block[0] != 1) continue;  // index block
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return 3;
    z.next_in = block.data() + 1;
    z.avail_in = static_cast<uInt>(std::min<size_t>(got, kBlockSize - 4) - 1);
    z.next_out = plain.data();
    z.avail_out = static_cast<uInt>(plain.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const size_t len = plain.size() - z.avail_out;
    inflateEnd(&z);
    // The stream is sync-flushed after each log and ends where the block's
    // room ends: the zero bytes behind it read as a bad stored block.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_DATA_ERROR) return 4;
    for (size_t at = 0; at + 16 <= len;) {
      unsigned long long word;
      unsigned dataLen;
      std::memcpy(&word, &plain[at], 8);
      std::memcpy(&dataLen, &plain[at + 8], 4);
      const size_t present = std::min<size_t>(dataLen, len - at - 16);
      if (std::fseek(out, static_cast<long>(word >> 1), SEEK_SET) != 0 ||
          std::fwrite(&plain[at + 16], 1, present, out) != present)
        return 5;
      at += 16 + present;
    }
  }
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 5;
}

bool SameFiles(const std::string& a, const std::string& b) {
  const std::string cmd = "cmp -s '" + a + "' '" + b + "'";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long size = 1ull << 30;
  std::string kestrune = SelfDir() + "/../Kestrune/Kestrune";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kestrune") == 0 && i + 1 < argc)
      kestrune = argv[++i];
    else if (std::strcmp(argv[i], "--keep") == 0)
      keep = true;
    else
      size = ParseSize(argv[i]);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dirTemplate = std::string(tmp != nullptr ? tmp : "/tmp") + "/revert_bench.XXXXXX";
  if (mkdtemp(dirTemplate.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirTemplate;
  const std::string plain = dir + "/plain", container = dir + "/container";
  const std::string target = dir + "/target", baseline = dir + "/baseline";

  std::printf("plain size %llu bytes, directory %s\n", size, dir.c_str());
  auto t0 = std::chrono::steady_clock::now();
  if (!WritePlain(plain, size)) return 1;
  const std::string build = "python3 '" + SourceDir() +
                            "/tools/mkcontainer.py' --block-size 61440 '" + plain + "' '" +
                            container + "' >/dev/null";
  if (std::system(build.c_str()) != 0) {
    std::fprintf(stderr, "container build failed: %s\n", build.c_str());
    return 1;
  }
  struct stat st{};
  stat(container.c_str(), &st);
  std::printf("container %lld bytes, built in %.1f s\n", static_cast<long long>(st.st_size),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  for (const std::string& t : {target, baseline}) std::fclose(std::fopen(t.c_str(), "wb"));
  const ChildResult engine = RunChild([&] {
    setenv("VOBRISK_TEMP", (dir + "/").c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 250;
    execl(kestrune.c_str(), kestrune.c_str(), "-i", container.c_str(), "-o", target.c_str(),
          static_cast<char*>(nullptr));
    return 252;
  });
  const ChildResult zlibRun = RunChild([&] { return InflateAndWrite(container, baseline); });

  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("%-24s %8s %10s %12s %8s %s\n", "", "exit", "seconds", "MiB/s", "peak MiB",
              "target");
  std::printf("%-24s %8d %10.2f %12.1f %8.1f %s\n", "Kestrune", engine.status, engine.seconds,
              mib / engine.seconds, engine.maxRssKiB / 1024.0,
              SameFiles(plain, target) ? "exact" : "DIFFERS");
  std::printf("%-24s %8d %10.2f %12.1f %8.1f %s\n", "zlib inflate and write", zlibRun.status,
              zlibRun.seconds, mib / zlibRun.seconds, zlibRun.maxRssKiB / 1024.0,
              SameFiles(plain, baseline) ? "exact" : "DIFFERS");
  if (!keep) std::system(("rm -rf '" + dir + "'").c_str());
  return engine.status == 123 ? 0 : 1;
}
