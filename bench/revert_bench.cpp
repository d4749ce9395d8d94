// Reverting containers of mixed data with the real Kestrune binary, beside two
// floors: bare programs that do the least this design must do, inflate every
// data block (with ISA-L, or with the installed zlib), compute CRC-32C over
// the output and write the plain bytes where they belong. Not part of the test
// suite; run by hand:
//
//   revert_bench [--sizes 64M,256M,1G] [--runs N] [--log-size BYTES]
//                [--kestrune PATH] [--data DIR] [--no-recovery] [--prepare]
//
// For every size the three programs run N times (default 5) by turns, each
// in a child process writing a fresh target; the table shows the medians of
// the wall times, the throughput, the largest memory peak (the child's
// maximum resident size), Kestrune's throughput as a share of the ISA-L
// floor's, and whether the output is the plain file (checked on the first
// run). The ISA-L floor's output is short by a few bytes where a block's
// stream is cut inside a log: ISA-L leaves the last symbols of a cut stream
// undecoded, which Kestrune's codec does not. "ISA-L, 40 MiB" is the same
// floor writing each block into the next piece of 40 MiB of memory, as the
// read cache's pages are written: what that memory alone costs. The
// recovery line reverts, at
// the largest size, a container without an index and not closed cleanly
// (every block is scanned, then read) against the clean one, by turns.
//
// The plain files and containers (block size 61440, built with
// tools/mkcontainer.py, which takes minutes for 1 GiB) are kept in
// <build>/bench-data and built only when missing; --prepare builds them and
// stops.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#if defined(ENGINE_HAVE_ISAL)
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ZLibWrapper/Crc32c.h"
#include "bench/BenchMachine.h"

namespace {

constexpr unsigned kBlockSize = 61440;
constexpr unsigned kHeaderSize = 512;
constexpr unsigned kLogHeaderSize = 16;

struct Options {
  std::vector<unsigned long long> sizes{64ull << 20, 256ull << 20, 1ull << 30};
  int runs = 5;
  unsigned logSize = 8192;
  std::string kestrune = bench::SelfDir() + "/../Kestrune/Kestrune";
  std::string data = bench::SelfDir() + "/../bench-data";
  bool recovery = true;
  bool prepareOnly = false;
};

unsigned long long ParseSize(const std::string& text) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (*end == 'K' || *end == 'k') v <<= 10;
  if (*end == 'M' || *end == 'm') v <<= 20;
  if (*end == 'G' || *end == 'g') v <<= 30;
  return v;
}

std::string SizeName(unsigned long long size) {
  if (size % (1ull << 30) == 0) return std::to_string(size >> 30) + " GiB";
  if (size % (1ull << 20) == 0) return std::to_string(size >> 20) + " MiB";
  return std::to_string(size) + " B";
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

long long FileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// ---------------------------------------------------------------------------
// The plain data: pieces of 4 to 196 KiB, each of one kind: text of common
// words (4 in 10), records of small numbers (2 in 10), random bytes as of
// compressed media (1 in 10), zeros with a few set bytes (1 in 10), and
// machine-code-like bytes (2 in 10). zlib's level 1 packs it to about half.

void TextPiece(std::mt19937_64& g, size_t len, std::vector<unsigned char>* out) {
  static const char* kWords[] = {
      "the",      "of",       "and",       "to",         "in",      "a",        "is",
      "that",     "for",      "it",        "as",         "was",     "with",     "be",
      "by",       "on",       "not",       "this",       "are",     "or",       "from",
      "at",       "which",    "but",       "have",       "an",      "they",     "you",
      "were",     "their",    "one",       "all",        "we",      "can",      "has",
      "there",    "been",     "if",        "more",       "when",    "will",     "would",
      "file",     "server",   "data",      "block",      "share",   "volume",   "network",
      "storage",  "report",   "request",   "client",     "backup",  "archive",  "document",
      "version",  "invoice",  "customer",  "project",    "meeting", "quarter",  "budget",
      "figures",  "system",   "user",      "account",    "printer", "office",   "department"};
  const size_t words = sizeof kWords / sizeof kWords[0];
  std::uniform_real_distribution<double> u(0, 1);
  while (out->size() < len) {
    const double x = u(g);
    const char* w = kWords[static_cast<size_t>(words * x * x)];
    out->insert(out->end(), w, w + std::strlen(w));
    if (g() % 97 == 0) {
      char num[16];
      const int n = std::snprintf(num, sizeof num, " %u", static_cast<unsigned>(g() % 100000));
      out->insert(out->end(), num, num + n);
    }
    const unsigned r = g() % 16;
    out->push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
  }
}

void RecordPiece(std::mt19937_64& g, size_t len, std::vector<unsigned char>* out) {
  unsigned id = static_cast<unsigned>(g()), stamp = 1700000000u;
  while (out->size() < len) {
    ++id;
    stamp += static_cast<unsigned>(g() % 8);
    const unsigned rec[6] = {id, stamp, static_cast<unsigned>(g() % 16),
                             static_cast<unsigned>(g() % 1000), 0x00010002u, 0};
    const auto* p = reinterpret_cast<const unsigned char*>(rec);
    out->insert(out->end(), p, p + sizeof rec);
  }
}

void OtherPiece(std::mt19937_64& g, unsigned kind, size_t len, std::vector<unsigned char>* out) {
  static const unsigned char kOps[] = {0x48, 0x89, 0x8b, 0xe8, 0x0f, 0x85,
                                       0xc3, 0x83, 0xff, 0x00, 0x24, 0x45};
  out->assign(len, 0);
  if (kind == 6) {
    for (size_t i = 0; i < len; ++i) (*out)[i] = static_cast<unsigned char>(g());
  } else if (kind == 7) {
    for (int k = 0; k < 8; ++k) (*out)[g() % len] = static_cast<unsigned char>(g());
  } else {
    for (size_t i = 0; i < len; ++i) {
      const unsigned long long r = g();
      (*out)[i] = r % 4 == 0 ? static_cast<unsigned char>(r >> 8) : kOps[(r >> 16) % 12];
    }
  }
}

bool WritePlain(const std::string& path, unsigned long long size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::mt19937_64 g(20240);
  std::vector<unsigned char> piece;
  for (unsigned long long done = 0; done < size;) {
    const size_t len = 4096 + g() % (192 * 1024);
    const unsigned kind = g() % 10;
    piece.clear();
    if (kind < 4)
      TextPiece(g, len, &piece);
    else if (kind < 6)
      RecordPiece(g, len, &piece);
    else
      OtherPiece(g, kind, len, &piece);
    const size_t take = static_cast<size_t>(std::min<unsigned long long>(piece.size(), size - done));
    if (std::fwrite(piece.data(), 1, take, f) != take) {
      std::fclose(f);
      return false;
    }
    done += take;
  }
  return std::fclose(f) == 0;
}

// ---------------------------------------------------------------------------
// The cached inputs of one size.

struct Inputs {
  std::string plain, clean, unindexed;
};

bool Build(const std::string& cmd, const std::string& tmp, const std::string& path) {
  std::printf("building %s ...\n", path.c_str());
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::remove(tmp.c_str());
    return false;
  }
  std::printf("  %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return true;
}

// A hash of the builder's source: containers of another builder are built anew.
std::string BuilderStamp() {
  std::FILE* f = std::fopen((bench::SourceDir() + "/tools/mkcontainer.py").c_str(), "rb");
  unsigned long long h = 1469598103934665603ull;  // FNV-1a
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;)
    h = (h ^ static_cast<unsigned>(c)) * 1099511628211ull;
  if (f != nullptr) std::fclose(f);
  char text[20];
  std::snprintf(text, sizeof text, "%08llx", h & 0xFFFFFFFFull);
  return text;
}

bool PrepareInputs(const Options& o, unsigned long long size, bool unindexed, Inputs* in) {
  // The names say what made the data, so that changed data is built anew.
  const std::string base = o.data + "/mixed1-" + std::to_string(size >> 20) + "m";
  const std::string built = base + "-" + BuilderStamp() + "-log" + std::to_string(o.logSize);
  in->plain = base + ".plain";
  in->clean = built + ".cmp";
  in->unindexed = built + "-noindex.cmp";
  if (!Exists(in->plain)) {
    const std::string tmp = in->plain + ".part";
    std::printf("writing %s ...\n", in->plain.c_str());
    if (!WritePlain(tmp, size) || std::rename(tmp.c_str(), in->plain.c_str()) != 0) return false;
  }
  const std::string builder = "python3 '" + bench::SourceDir() +
                              "/tools/mkcontainer.py' --block-size " + std::to_string(kBlockSize) +
                              " --log-size " + std::to_string(o.logSize) + " ";
  struct Wanted {
    const std::string* path;
    const char* extra;
  } wanted[] = {{&in->clean, ""}, {&in->unindexed, "--no-index "}};
  for (const Wanted& w : wanted) {
    if (w.path == &in->unindexed && !unindexed) continue;
    if (Exists(*w.path)) continue;
    const std::string tmp = *w.path + ".part";
    if (!Build(builder + w.extra + "'" + in->plain + "' '" + tmp + "' >/dev/null", tmp, *w.path))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The floors.

u32 FloorCrc(u32 crc, const unsigned char* data, size_t len) {
#if defined(ENGINE_HAVE_ISAL)
  return crc32_iscsi(const_cast<unsigned char*>(data), static_cast<int>(len), crc);
#else
  return Crc32c::Update(crc, data, len);
#endif
}

// Writes the data of the logs of one inflated block at their plain
// positions, one write per run of adjacent logs (packed in place).
bool WriteLogs(int fd, unsigned char* plain, size_t len) {
  size_t at = 0, packed = 0;
  long long runStart = -1, runEnd = -1;
  while (at + kLogHeaderSize <= len) {
    unsigned long long word;
    unsigned dataLen;
    std::memcpy(&word, plain + at, 8);
    std::memcpy(&dataLen, plain + at + 8, 4);
    const size_t present = std::min<size_t>(dataLen, len - at - kLogHeaderSize);
    const long long pos = static_cast<long long>(word >> 1);
    if (pos != runEnd && packed != 0) {
      if (pwrite(fd, plain, packed, runStart) != static_cast<ssize_t>(packed)) return false;
      packed = 0;
    }
    if (packed == 0) runStart = pos;
    std::memmove(plain + packed, plain + at + kLogHeaderSize, present);
    packed += present;
    runEnd = pos + static_cast<long long>(present);
    at += kLogHeaderSize + present;
  }
  return packed == 0 || pwrite(fd, plain, packed, runStart) == static_cast<ssize_t>(packed);
}

// Inflates one block's raw deflate data into `plain`; its length.
using BlockInflater = std::function<size_t(const unsigned char*, size_t, unsigned char*, size_t)>;

// Each block is inflated into the next 128 KiB of an area of `areaBytes`
// (one block's room when 0): an area as large as the read cache makes the
// floor write into memory that is as cold as the cache's pages.
int Floor(const std::string& container, const std::string& target, const BlockInflater& inflate,
          size_t areaBytes = 0) {
  const int in = open(container.c_str(), O_RDONLY);
  const int out = open(target.c_str(), O_WRONLY);
  if (in < 0 || out < 0) return 2;
  constexpr size_t kRoom = 1u << 20, kStep = 128u << 10;
  std::vector<unsigned char> block(kBlockSize), area(areaBytes + kRoom);
  size_t next = 0;
  u32 crc = 0;
  for (off_t at = kHeaderSize;; at += kBlockSize) {
    if (pread(in, block.data(), kBlockSize, at) != static_cast<ssize_t>(kBlockSize)) break;
    if (block[0] != 1) continue;  // not a data block
    unsigned char* plain = area.data() + next;
    next = next + kStep + kRoom <= area.size() && areaBytes != 0 ? next + kStep : 0;
    // The stream after the type byte and the zlib header, up to the end check.
    const size_t len = inflate(block.data() + 3, kBlockSize - 7, plain, kRoom);
    crc ^= FloorCrc(0xFFFFFFFFu, plain, len);
    if (!WriteLogs(out, plain, len)) return 3;
  }
  close(in);
  // The value must be used for the check not to be left out.
  return close(out) == 0 && crc != 0x12345678u ? 0 : 4;
}

size_t ZlibBlock(const unsigned char* in, size_t inLen, unsigned char* out, size_t outLen) {
  static z_stream z{};
  static const bool ready = inflateInit2(&z, -15) == Z_OK;
  if (!ready) return 0;
  inflateReset(&z);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inLen);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outLen);
  // The stream is sync-flushed and ends in zeros or in the middle of a log:
  // a data error or the end of the input ends it.
  inflate(&z, Z_SYNC_FLUSH);
  return outLen - z.avail_out;
}

#if defined(ENGINE_HAVE_ISAL)
size_t IsalBlock(const unsigned char* in, size_t inLen, unsigned char* out, size_t outLen) {
  static inflate_state state;
  isal_inflate_init(&state);
  state.next_in = const_cast<unsigned char*>(in);
  state.avail_in = static_cast<uint32_t>(inLen);
  state.next_out = out;
  state.avail_out = static_cast<uint32_t>(outLen);
  isal_inflate(&state);
  return state.total_out;
}
#endif

// ---------------------------------------------------------------------------
// Runs and their figures.

struct Run {
  int status = -1;
  double seconds = 0;
  long maxRssKiB = 0;
};

template <typename Fn>
Run RunChild(Fn fn) {
  Run r;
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

int ExecKestrune(const std::string& binary, const std::string& logDir, const std::string& in,
                 const std::string& out) {
  setenv("VOBRISK_TEMP", (logDir + "/").c_str(), 1);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
  execl(binary.c_str(), binary.c_str(), "-i", in.c_str(), "-o", out.c_str(),
        static_cast<char*>(nullptr));
  return 252;
}

// Bytes where the two files differ, counting a missing tail as differing.
long long DifferingBytes(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  if (fa == nullptr || fb == nullptr) return -1;
  std::vector<unsigned char> x(1 << 20), y(1 << 20);
  long long differ = 0;
  for (;;) {
    const size_t na = std::fread(x.data(), 1, x.size(), fa);
    const size_t nb = std::fread(y.data(), 1, y.size(), fb);
    const size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) differ += x[i] != y[i];
    differ += static_cast<long long>(std::max(na, nb) - n);
    if (na == 0 && nb == 0) break;
  }
  std::fclose(fa);
  std::fclose(fb);
  return differ;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One program of a comparison: what it reads, the exit status it must end
// with, and how it is started on (input, target).
using Starter = std::function<int(const std::string&, const std::string&)>;

struct Contender {
  Contender(std::string n, std::string i, int e, Starter s)
      : name(std::move(n)), input(std::move(i)), expected(e), start(std::move(s)) {}
  std::string name;
  std::string input;
  int expected;
  Starter start;
  std::vector<double> seconds;
  long peakKiB = 0;
  int badStatus = 0;
  long long differing = -1;
};

// Every contender `runs` times by turns, a fresh target for each run; the
// output of the first runs is compared with the plain file.
void Race(std::vector<Contender>* cs, const std::string& plain, const std::string& dir, int runs) {
  const std::string target = dir + "/target";
  for (int r = 0; r < runs; ++r) {
    for (size_t k = 0; k < cs->size(); ++k) {
      Contender& c = (*cs)[(k + static_cast<size_t>(r)) % cs->size()];
      std::remove(target.c_str());
      close(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      const Run run = RunChild([&] { return c.start(c.input, target); });
      c.seconds.push_back(run.seconds);
      c.peakKiB = std::max(c.peakKiB, run.maxRssKiB);
      if (run.status != c.expected) ++c.badStatus;
      if (r == 0) c.differing = DifferingBytes(target, plain);
    }
  }
  std::remove(target.c_str());
}

std::string OutputNote(const Contender& c) {
  if (c.badStatus != 0) return "FAILED in " + std::to_string(c.badStatus) + " runs";
  if (c.differing == 0) return "exact";
  if (c.differing < 0) return "not checked";
  return "differs in " + std::to_string(c.differing) + " bytes";
}

Starter KestruneStarter(const Options& o, const std::string& dir) {
  return [&o, dir](const std::string& i, const std::string& t) {
    return ExecKestrune(o.kestrune, dir, i, t);
  };
}

bool Measure(const Options& o, unsigned long long size, const Inputs& in, const std::string& dir) {
  std::vector<Contender> cs;
  cs.emplace_back("Kestrune", in.clean, 123, KestruneStarter(o, dir));
#if defined(ENGINE_HAVE_ISAL)
  cs.emplace_back("ISA-L floor", in.clean, 0, [](const std::string& i, const std::string& t) {
    return Floor(i, t, IsalBlock);
  });
  cs.emplace_back("ISA-L, 40 MiB", in.clean, 0, [](const std::string& i, const std::string& t) {
    return Floor(i, t, IsalBlock, size_t{40} << 20);
  });
#endif
  cs.emplace_back("zlib floor", in.clean, 0, [](const std::string& i, const std::string& t) {
    return Floor(i, t, ZlibBlock);
  });
  Race(&cs, in.plain, dir, o.runs);
  const double mib = static_cast<double>(size) / (1 << 20);
  const double floorSeconds = cs.size() > 2 ? Median(cs[1].seconds) : 0;  // the ISA-L floor
  for (size_t k = 0; k < cs.size(); ++k) {
    const Contender& c = cs[k];
    const double s = Median(c.seconds);
    char share[32] = "";
    if (floorSeconds > 0) std::snprintf(share, sizeof share, "%.2f", floorSeconds / s);
    char head[64] = "";
    if (k == 0) std::snprintf(head, sizeof head, "%s %8.1f MB", SizeName(size).c_str(),
                              FileSize(in.clean) / 1e6);
    std::printf("%-20s  %-14s %8.3f %9.1f %9.1f %10s   %s\n", head, c.name.c_str(), s, mib / s,
                c.peakKiB / 1024.0, share, OutputNote(c).c_str());
  }
  std::fflush(stdout);
  for (const Contender& c : cs)
    if (c.badStatus != 0) return false;
  return cs[0].differing == 0;
}

// The container without an index and not closed cleanly against the clean
// one, by turns.
bool MeasureRecovery(const Options& o, unsigned long long size, const Inputs& in,
                     const std::string& dir) {
  std::vector<Contender> cs;
  cs.emplace_back("clean", in.clean, 123, KestruneStarter(o, dir));
  cs.emplace_back("recovered", in.unindexed, 123, KestruneStarter(o, dir));
  Race(&cs, in.plain, dir, o.runs);
  const double clean = Median(cs[0].seconds), recovered = Median(cs[1].seconds);
  std::printf("recovery %s: Kestrune on the container without index, not closed: %.3f s, "
              "%.1f MiB peak, %s; on the clean one: %.3f s, %s; %.2f x the clean revert\n",
              SizeName(size).c_str(), recovered, cs[1].peakKiB / 1024.0, OutputNote(cs[1]).c_str(),
              clean, OutputNote(cs[0]).c_str(), recovered / clean);
  return cs[0].badStatus == 0 && cs[1].badStatus == 0 && cs[1].differing == 0;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--sizes" && hasValue) {
      o->sizes.clear();
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        o->sizes.push_back(ParseSize(list.substr(at, comma - at)));
        at = comma + 1;
      }
    } else if (a == "--runs" && hasValue) {
      o->runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--log-size" && hasValue) {
      o->logSize = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (a == "--kestrune" && hasValue) {
      o->kestrune = argv[++i];
    } else if (a == "--data" && hasValue) {
      o->data = argv[++i];
    } else if (a == "--no-recovery") {
      o->recovery = false;
    } else if (a == "--prepare") {
      o->prepareOnly = true;
    } else {
      std::fprintf(stderr,
                   "usage: revert_bench [--sizes 64M,256M,1G] [--runs N] [--log-size BYTES] "
                   "[--kestrune PATH] [--data DIR] [--no-recovery] [--prepare]\n");
      return false;
    }
  }
  return !o->sizes.empty() && o->logSize != 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) return 2;
  if (access(o.kestrune.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no Kestrune at %s\n", o.kestrune.c_str());
    return 2;
  }
  mkdir(o.data.c_str(), 0755);
  const std::string dir = o.data + "/run";
  mkdir(dir.c_str(), 0755);
  const unsigned long long largest = *std::max_element(o.sizes.begin(), o.sizes.end());
  std::vector<Inputs> inputs(o.sizes.size());
  for (size_t i = 0; i < o.sizes.size(); ++i)
    if (!PrepareInputs(o, o.sizes[i], o.recovery && o.sizes[i] == largest, &inputs[i])) return 1;
  if (o.prepareOnly) return 0;

  std::printf("machine: %s\n", bench::MachineLine().c_str());
  std::printf("data: mixed plain files, logs of %u bytes, blocks of %u bytes; %d runs of each "
              "program by turns, medians\n",
              o.logSize, kBlockSize, o.runs);
  std::printf("%-20s  %-14s %8s %9s %9s %10s   %s\n", "plain, container", "program", "seconds",
              "MiB/s", "peak MiB", "vs ISA-L", "output");
  bool ok = true;
  for (size_t i = 0; i < o.sizes.size(); ++i) ok = Measure(o, o.sizes[i], inputs[i], dir) && ok;
  if (o.recovery) {
    const size_t i = static_cast<size_t>(
        std::find(o.sizes.begin(), o.sizes.end(), largest) - o.sizes.begin());
    ok = MeasureRecovery(o, largest, inputs[i], dir) && ok;
  }
  std::printf("repeat: %s --sizes %s --runs %d --log-size %u\n", argv[0],
              [&] {
                std::string s;
                for (auto v : o.sizes) s += (s.empty() ? "" : ",") + std::to_string(v >> 20) + "M";
                return s;
              }()
                  .c_str(),
              o.runs, o.logSize);
  return ok ? 0 : 1;
}
