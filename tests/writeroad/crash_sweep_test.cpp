// The write road against recovery. A crash sweep: seeded workloads go
// through the engine's write road on the tests' storage (a container that
// recovery rebuilt in memory gets end-of-file marks that empty it,
// index flushes and its close; a plain file is converted in place), storage
// keeps every change it made, and for every change k the container as storage
// held it just before k, and again with a write k torn after a whole number
// of sectors, is reverted by the real Kestrune. Untorn, it must give the
// file's content after some prefix of the workload's operations that holds
// every operation a completed flush or close made lasting (123, or 132 for an
// empty file), or be the untouched plain file; torn, it may also fail with a
// numbered line, never give other bytes. A fault sweep: the Nth storage call
// of a kind fails, N = 0, 1, ... to the end of each road (read, recovery,
// index flush, reload of the last write block, close, conversion); every
// request gets one reply, nothing is left pending or alive, and the file
// still gives back the user's bytes.
// Containers a sweep once broke are kept under tests/writeroad/crashes/ and
// reverted here.
//
// More workloads by hand: CRASH_SWEEP_WORKLOADS (a factor, default 1) and
// CRASH_SWEEP_SEED (added to every seed); CRASH_SWEEP_KEEP names a directory
// that receives the container of every break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/SysLog.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestStorage.h"
#include "tests/support/kestrune_run.h"
#include "tests/writeroad/writeroad_util.h"
#include "tests/support/EngineSettingsScope.h"

using namespace kestrune_test;

namespace {

constexpr u32 kBlock = 61440;
constexpr size_t kSector = 512;

int Factor() {
  const char* v = std::getenv("CRASH_SWEEP_WORKLOADS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 1;
}

unsigned Seed(unsigned base) {
  const char* v = std::getenv("CRASH_SWEEP_SEED");
  return base + (v != nullptr ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 0u);
}

// Plain bytes in runs of text, random bytes and zeros of random lengths: some
// logs compress to almost nothing, others not at all.
std::string Runs(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  size_t at = 0;
  while (at < size) {
    const size_t run = std::min(size - at, static_cast<size_t>(1 + gen() % 90000));
    const unsigned kind = gen() % 3;
    for (size_t i = at; i < at + run; ++i)
      s[i] = kind == 0   ? static_cast<char>('a' + (i * 7 + i / 91) % 26)
             : kind == 1 ? static_cast<char>(gen())
                         : '\0';
    at += run;
  }
  return s;
}

// --- One workload and its crash points ------------------------------------

struct Workload {
  std::string name;
  std::string base;                   // storage's bytes when the journal started
  std::vector<std::string> contents;  // the file after 0, 1, ... operations
  std::vector<size_t> issued;         // journal length when operation i began (may show from then)
  std::vector<size_t> lasting;        // journal length from which operation i must show
  std::vector<TestStorage::Change> journal;

  void Issued(std::string content, size_t at) {
    contents.push_back(std::move(content));
    issued.push_back(at);
    lasting.push_back(SIZE_MAX);
  }
  // A flush or close that completed at journal length `at` made every
  // operation acknowledged so far lasting.
  void Completed(size_t at) {
    for (size_t& l : lasting) l = std::min(l, at);
  }
};

void Apply(std::string& image, const TestStorage::Change& change, size_t bytes) {
  if (change.resize) {
    image.resize(static_cast<size_t>(change.pos), '\0');
    return;
  }
  const size_t pos = static_cast<size_t>(change.pos);
  if (image.size() < pos + bytes) image.resize(pos + bytes, '\0');
  std::copy(change.data.begin(), change.data.begin() + static_cast<long>(bytes),
            image.begin() + static_cast<long>(pos));
}

// Storage's bytes before change k, with `torn` bytes of change k stored.
std::string ImageAt(const Workload& w, size_t k, size_t torn) {
  std::string image = w.base;
  for (size_t i = 0; i < k; ++i) Apply(image, w.journal[i], w.journal[i].data.size());
  if (torn != 0) Apply(image, w.journal[k], torn);
  return image;
}

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::vector<std::string> numbered;
};

Outcome RevertImage(const TestDir& dir, const std::string& image) {
  const std::string in = Put(dir, "img.cmp", image);
  const std::string target = Put(dir, "img.plain", "");
  std::remove(dir.file("Revert.log").c_str());
  const RunResult r = RevertThroughTransferFile(dir, in, target, "img");
  Outcome o;
  o.exitCode = r.exitCode;
  o.out = TestDir::ReadFile(target);
  std::istringstream lines(Log(dir));
  for (std::string line; std::getline(lines, line);)
    if (Contains(line, "QVR-")) o.numbered.push_back(line);
  return o;
}

struct Tally {
  int workloads = 0;
  int points = 0;
  int torn = 0;
  int reverted = 0;
  int plainLeft = 0;
  int tornRefused = 0;
  int breaks = 0;
  int leftBehind = 0;  // block writes that ended before earlier bytes of their block
};

// True when the write ends inside a data or index block whose rest still
// held bytes of its earlier use (the header sector apart).
bool LeavesEarlierBytes(const std::string& before, const TestStorage::Change& change) {
  if (change.resize || change.pos < static_cast<i64>(kSector)) return false;
  const size_t end = static_cast<size_t>(change.pos) + change.data.size();
  const size_t blockEnd = kSector + ((end - kSector + kBlock - 1) / kBlock) * kBlock;
  for (size_t i = end; i < std::min(blockEnd, before.size()); ++i)
    if (before[i] != '\0') return true;
  return false;
}

// The break's container goes to CRASH_SWEEP_KEEP when that is set.
void Keep(const std::string& image, const std::string& name) {
  const char* keep = std::getenv("CRASH_SWEEP_KEEP");
  if (keep == nullptr) return;
  TestDir::WriteFile(std::string(keep) + "/" + name + ".cmp", image);
}

// Reverts every crash point of the workload and checks its outcome.
void Sweep(const TestDir& dir, const Workload& w, std::mt19937& gen, Tally& tally) {
  ++tally.workloads;
  const size_t n = w.journal.size();
  for (size_t k = 1; k <= n; ++k) {
    // The operations that must be there, and those that may be.
    size_t low = 0, high = 0;
    for (size_t i = 0; i < w.issued.size(); ++i) {
      if (w.lasting[i] <= k) low = i + 1;
      if (w.issued[i] <= k) high = i + 1;
    }
    if (k < n && LeavesEarlierBytes(ImageAt(w, k, 0), w.journal[k])) ++tally.leftBehind;
    std::vector<size_t> tears{0};
    if (k < n && !w.journal[k].resize && w.journal[k].data.size() > kSector) {
      const size_t sectors = (w.journal[k].data.size() - 1) / kSector;
      tears.push_back(kSector * (1 + gen() % sectors));
    }
    for (size_t torn : tears) {
      ++tally.points;
      if (torn != 0) ++tally.torn;
      const std::string image = ImageAt(w, k, torn);
      bool fine = false;
      // The user's plain file, not touched yet (no container to revert).
      for (size_t j = low; j <= high && !fine; ++j) fine = image == w.contents[j];
      if (fine) {
        ++tally.plainLeft;
        continue;
      }
      const Outcome o = RevertImage(dir, image);
      for (size_t j = low; j <= high && !fine; ++j) {
        const bool empty = w.contents[j].empty();
        fine = o.exitCode == (empty ? 132 : 123) && o.out == w.contents[j];
      }
      if (fine) {
        ++tally.reverted;
        continue;
      }
      if (torn != 0 && o.exitCode != 123 && o.exitCode != 132 && o.exitCode != 0 &&
          !o.numbered.empty()) {
        ++tally.tornRefused;
        continue;
      }
      ++tally.breaks;
      const std::string id =
          w.name + "-k" + std::to_string(k) + (torn != 0 ? "-torn" + std::to_string(torn) : "");
      Keep(image, id);
      std::ostringstream lines;
      for (const std::string& line : o.numbered) lines << "\n  " << line;
      ADD_FAILURE() << "break " << id << " (" << n << " changes, operations " << low << ".." << high
                    << "): exit " << o.exitCode << ", " << o.out.size() << " bytes" << lines.str();
    }
  }
}

void Report(const char* what, const Tally& t) {
  std::printf(
      "%s: %d workloads, %d crash points (%d torn): %d reverted, %d plain file left, %d torn "
      "refused, %d breaks; %d block writes left earlier bytes behind their end\n",
      what, t.workloads, t.points, t.torn, t.reverted, t.plainLeft, t.tornRefused, t.breaks,
      t.leftBehind);
}

// Makes `workloads` workloads (make(seed of the workload, its number)) and
// sweeps their crash points; none may break.
template <typename Make>
void SweepWorkloads(const TestDir& dir, const char* what, unsigned seed, int workloads, Make make) {
  std::mt19937 gen(seed);
  Tally tally;
  for (int i = 0; i < workloads; ++i) {
    const Workload w = make(seed * 1000 + static_cast<unsigned>(i), static_cast<size_t>(i));
    if (w.contents.empty()) continue;
    Sweep(dir, w, gen, tally);
  }
  Report(what, tally);
  EXPECT_EQ(tally.breaks, 0);
  EXPECT_GT(tally.reverted, 0);
}

class CrashSweep : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    ASSERT_TRUE(log.open());
    gSysLog.ActivateLogGroup(LOGFS, LOG_LOG);
    ASSERT_TRUE(FileReadCache.init(64ull << 20, false));
  }
  void TearDown() override {
    FileReadCache.destroy();
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
  }
  TestDir dir;
  TestLog log;
};

// --- Recovered containers: emptying marks, flushes, close ------------------

struct Base {
  std::string image;
  std::string plain;
};

// One builder container for each set of options, of 20000 up to 20000 +
// `spread` plain bytes, the sizes spread over that range.
std::vector<Base> BuildBases(const TestDir& dir, unsigned seed,
                             const std::vector<const char*>& options, u32 spread) {
  std::mt19937 gen(seed);
  std::vector<Base> bases;
  const u32 share = spread / static_cast<u32>(options.size());
  for (const char* o : options) {
    Base b;
    const u32 size = 20000 + share * static_cast<u32>(bases.size()) + gen() % share;
    b.plain = Runs(size, static_cast<unsigned>(gen()));
    const std::string path = BuildWithBuilder(dir, "base.cmp", b.plain, o);
    if (path.empty()) return {};
    b.image = TestDir::ReadFile(path);
    bases.push_back(std::move(b));
  }
  return bases;
}

Workload RecoveredWorkload(const TestDir& dir, const Base& base, unsigned seed) {
  std::mt19937 gen(seed);
  Workload w;
  w.name = "recovered-" + std::to_string(seed);
  const std::string path = Put(dir, "w.cmp", base.image);
  const auto mode = gen() % 2 == 0 ? TestStorage::Mode::Immediate : TestStorage::Mode::Deferred;
  {
    OpenContainer c(path, mode);
    EXPECT_NE(c.file, nullptr);
    if (c.file == nullptr || c.file->segment == nullptr) return w;
    FileSegment* seg = c.file->segment;
    w.base = TestDir::ReadFile(path);
    c.storage.keepJournal = true;
    std::string content = base.plain;
    w.contents.push_back(content);
    const int ops = static_cast<int>(gen() % 4);
    for (int i = 0; i < ops; ++i) {
      if (gen() % 2 == 0) {
        // Empty the file, as a set-end-of-file's log-map step does. The mark
        // goes with the block whose records the index buffer runs on, as the
        // writer's own marks do; without one there is none. Only the empty
        // mark: the writer also puts a mark's log header into its block's
        // stream, which this engine (no compression stage) cannot, and a
        // mark inside the file would leave a block whose recorded length its
        // stream lacks.
        const i64 pos = 0;
        if (seg->LastStartBlockID == 0xFFFFFFFF) continue;
        TestRequest* writer = c.Writer(CFS_None);
        if (seg->AddLog(writer, pos, 0, seg->LastStartBlockID, 1, 0) != 1) continue;
        seg->FileModified = 1;
        c.file->FileModified = 1;
        content.resize(std::min(content.size(), static_cast<size_t>(pos)));
        w.Issued(content, c.storage.journal.size());
      } else {
        TestRequest* writer = c.Writer(CFS_None);
        seg->FlushIndex(writer);
        c.storage.RunAll();
        if (seg->bStopOptimizeOnError == 0 && seg->FlushIndexActive == 0)
          w.Completed(c.storage.journal.size());
      }
    }
    c.Close();
    if (Replies(c.server, "close") == std::vector<int>{1}) w.Completed(c.storage.journal.size());
    w.journal = std::move(c.storage.journal);
  }
  return w;
}

// Plain files of 20000 up to 20000 + `spread` bytes: the larger ones have
// index blocks of more than a sector, whose writes tear.
void RecoveredSweep(const TestDir& dir, unsigned seed, int workloads, u32 spread) {
  const std::vector<Base> bases =
      BuildBases(dir, seed,
                 {"--unclean", "--no-index", "--unclean --padding", "--no-index --log-size 64",
                  "--unclean --log-size 64 --padding", "--no-index --padding"},
                 spread);
  ASSERT_FALSE(bases.empty());
  SweepWorkloads(dir, "recovered containers", seed, workloads, [&](unsigned s, size_t i) {
    return RecoveredWorkload(dir, bases[i % bases.size()], s);
  });
}

TEST_F(CrashSweep, RecoveredContainersEmptiedFlushedAndClosed) {
  RecoveredSweep(dir, Seed(11), 50 * Factor(), 500000);
}

TEST_F(CrashSweep, SmallerRecoveredContainersEmptiedFlushedAndClosed) {
  RecoveredSweep(dir, Seed(12), 80 * Factor(), 150000);
}

// --- Clean containers truncated to empty ------------------------------------

// A clean container opened writable and, before its first access, cut to an
// empty one by the truncate, then closed.
Workload TruncateWorkload(const TestDir& dir, const Base& base, unsigned seed) {
  std::mt19937 gen(seed);
  Workload w;
  w.name = "truncate-" + std::to_string(seed);
  const std::string path = Put(dir, "w.cmp", base.image);
  const auto mode = gen() % 2 == 0 ? TestStorage::Mode::Immediate : TestStorage::Mode::Deferred;
  {
    OpenContainer c(path, mode);
    EXPECT_NE(c.file, nullptr);
    if (c.file == nullptr) return w;
    c.file->FindSegment();
    FileSegment* seg = c.file->segment;
    w.base = TestDir::ReadFile(path);
    c.storage.keepJournal = true;
    w.contents.push_back(base.plain);
    // Its reply releases the request and ends its I/O.
    TestRequest* req = c.Writer(CFS_None, false);
    req->Operation = OP_SetEndOfFile;
    c.finst->StartInternalIO(true);
    w.Issued("", c.storage.journal.size());
    EXPECT_EQ(seg->TruncateFile(req), 1);
    c.storage.RunAll();
    if (Replies(c.server, "setEndOfFile") == std::vector<int>{1})
      w.Completed(c.storage.journal.size());
    c.Close();
    w.journal = std::move(c.storage.journal);
  }
  return w;
}

TEST_F(CrashSweep, CleanContainersTruncatedToEmpty) {
  const std::vector<Base> bases =
      BuildBases(dir, Seed(31), {"", "--padding", "--log-size 64"}, 300000);
  ASSERT_FALSE(bases.empty());
  SweepWorkloads(dir, "truncations", Seed(31), 12 * Factor(), [&](unsigned s, size_t i) {
    return TruncateWorkload(dir, bases[i % bases.size()], s);
  });
}

// --- In-place conversions --------------------------------------------------

Workload ConversionWorkload(const TestDir& dir, unsigned seed) {
  std::mt19937 gen(seed);
  Workload w;
  w.name = "conversion-" + std::to_string(seed);
  // Sizes around the roads' limits: within block 0, two blocks' worth, and
  // up to 24 blocks with transparent ones behind block 0.
  const size_t sizes[] = {0, 1 + gen() % kBlock, kBlock + gen() % kBlock,
                          2 * kBlock + gen() % (22 * kBlock)};
  const std::string plain = Runs(sizes[gen() % 4], static_cast<unsigned>(gen()));
  const std::string path = Put(dir, "w.dat", plain);
  const auto mode = gen() % 2 == 0 ? TestStorage::Mode::Immediate : TestStorage::Mode::Deferred;
  {
    OpenContainer c(path, mode);
    c.server.newFileIDs = true;
    EXPECT_NE(c.finst, nullptr);
    if (c.finst == nullptr) return w;
    w.base = TestDir::ReadFile(path);
    w.contents.push_back(plain);
    c.storage.keepJournal = true;
    EXPECT_EQ(c.finst->DVInPlaceStart(), 1);
    c.storage.RunAll();
    c.Close();
    w.journal = std::move(c.storage.journal);
  }
  return w;
}

TEST_F(CrashSweep, PlainFilesConvertedInPlace) {
  SweepWorkloads(dir, "conversions", Seed(21), 60 * Factor(),
                 [&](unsigned s, size_t) { return ConversionWorkload(dir, s); });
}

// --- Containers a sweep broke --------------------------------------------

// Each kept container and what it must revert to. Both were emptied by an
// end-of-file mark at 0 after recovery rebuilt them: one crashed after the
// index flush (the header still unclean, naming the old size), one closed.
TEST(CrashSweepKept, EachKeptContainerRevertsToItsFile) {
  struct Row {
    const char* file;
    int exitCode;
    const char* plain;
  };
  const Row rows[] = {
      {"emptied-flushed-unclean.cmp", 132, ""},
      {"emptied-closed.cmp", 132, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    TestDir dir;
    const std::string image =
        TestDir::ReadFile(std::string(ENGINE_SOURCE_DIR) + "/tests/writeroad/crashes/" + row.file);
    ASSERT_GT(image.size(), 512u);
    const Outcome o = RevertImage(dir, image);
    EXPECT_EQ(o.exitCode, row.exitCode) << Log(dir);
    EXPECT_EQ(o.out, row.plain);
    EXPECT_TRUE(o.numbered.empty()) << o.numbered.front();
  }
}

// --- Fault sweep -------------------------------------------------------------

constexpr u32 kStep = 65536;
constexpr u32 kShortBytes = 1024;

// The faults of the sweeps: a call that fails, and a write that stores its
// first kShortBytes and then fails.
struct FaultKind {
  TestStorage::Op op;
  TestStorage::Fault fault;
  const char* name;
};
const FaultKind kFaultKinds[] = {
    {TestStorage::Op::Read, TestStorage::Fault::Fail, "read fails"},
    {TestStorage::Op::Write, TestStorage::Fault::Fail, "write fails"},
    {TestStorage::Op::Write, TestStorage::Fault::Short, "write torn"},
    {TestStorage::Op::SetEndOfFile, TestStorage::Fault::Fail, "set-end-of-file fails"},
};

size_t RepliesOf(const TestServer& server, const char* op) { return Replies(server, op).size(); }

// The revert program's road on the tests' storage, the `n`th call of `op`
// faulted: a read-only open (recovery and the reload of the last write block
// for an unclean container), every 64 KiB step up to the first failed one,
// the close. Every request gets one reply, a read's is a failure or exactly
// the plain bytes, nothing stays pending or alive. Returns the calls of `op`.
int ReadOnlyRun(const std::string& image, const std::string& plain, TestStorage::Mode mode,
                TestStorage::Op op, int n) {
  int calls = 0;
  {
    TestStorage storage(std::vector<u8>(image.begin(), image.end()), mode);
    storage.FaultNth(op, n);
    TestServer server;
    auto* open = new TestRequest(&storage, &server, "in.cmp");
    open->OpenReadOnly = 1;
    open->AddRef();
    if (server.OpenFile(open, nullptr, 0, 0) == 0) open->Release();
    storage.RunAll();
    EXPECT_EQ(RepliesOf(server, "open"), 1u);
    FInstance* finst = open->finst;
    const bool opened = !server.replies.empty() && server.replies[0].status == 1 &&
                        finst != nullptr && finst->m_pFile != nullptr;
    if (opened) {
      const i64 size = server.replies[0].size;
      EXPECT_EQ(size, static_cast<i64>(plain.size()));
      for (i64 pos = 0; pos < size; pos += kStep) {
        const u32 len = static_cast<u32>(std::min<i64>(kStep, size - pos));
        auto* read = new TestRequest(&storage, &server, "");
        read->finst = finst;
        const size_t before = server.replies.size();
        const int started = server.ReadFile(read, 0, pos, len);
        storage.RunAll();
        if (started == 0) {
          EXPECT_EQ(server.replies.size(), before);
          read->Release();
          break;
        }
        EXPECT_EQ(server.replies.size(), before + 1) << "read at " << pos;
        if (server.replies.size() != before + 1) break;
        const TestServer::Reply& got = server.replies.back();
        EXPECT_EQ(got.op, "read");
        if (got.status == 0) break;
        EXPECT_TRUE(std::string(got.data.begin(), got.data.end()) ==
                    plain.substr(static_cast<size_t>(pos), len))
            << "read at " << pos << " gave other bytes (" << got.data.size() << " of " << len
            << ")";
      }
      auto* close = new TestRequest(&storage, &server, "");
      close->finst = finst;
      server.CloseFile(close, 0);
      storage.RunAll();
      EXPECT_EQ(RepliesOf(server, "close"), 1u);
    } else if (finst != nullptr && server.GetFileInstance(finst->FileHandle()) != finst) {
      // Without a handle the server does not keep the instance.
      server.DelFileInstance(finst);
    }
    open->Release();
    EXPECT_EQ(storage.Pending(), 0u);
    calls = storage.Calls(op);
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
  }
  EXPECT_EQ(TestRequest::alive, 0);
  return calls;
}

// Runs `run(n)` for n = 0, 1, ... until a run makes no more than n calls of
// the faulted kind (the fault lay beyond the road's end); returns the runs.
template <typename Run>
int SweepFaults(const char* road, Run run) {
  int n = 0;
  for (; n < 400; ++n) {
    SCOPED_TRACE(std::string(road) + ", at call " + std::to_string(n) + " of its kind");
    if (run(n) <= n) break;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LT(n, 400) << road;
  std::printf("%s: %d faulted runs\n", road, n);
  return n;
}

class FaultSweep : public CrashSweep {};

TEST_F(FaultSweep, ReadAndRecoveryRoadsAnswerEveryRequestOnce) {
  const std::string plain = Runs(300000, 5);
  for (const char* options : {"", "--padding", "--unclean", "--no-index --padding"}) {
    const std::string path = BuildWithBuilder(dir, "c.cmp", plain, options);
    ASSERT_FALSE(path.empty());
    const std::string image = TestDir::ReadFile(path);
    for (const auto mode : {TestStorage::Mode::Immediate, TestStorage::Mode::Deferred}) {
      const std::string road = std::string("read road ") + options +
                               (mode == TestStorage::Mode::Deferred ? " later" : " inline");
      // Without a fault the road reads everything.
      ReadOnlyRun(image, plain, mode, TestStorage::Op::Read, -1);
      SweepFaults(road.c_str(),
                  [&](int n) { return ReadOnlyRun(image, plain, mode, TestStorage::Op::Read, n); });
    }
  }
}

// What a writable road does before its close.
enum class BeforeClose { Nothing, Flush, Reload };

// A recovered container opened writable, its index flushed or its last write
// block reloaded, or neither, and closed, the `n`th call of `op` after the
// open faulted. One close reply, nothing pending or alive, and the container
// still reverts to the plain file.
int FlushAndCloseRun(const TestDir& dir, const std::string& image, const std::string& plain,
                     TestStorage::Mode mode, TestStorage::Op op, TestStorage::Fault fault, int n,
                     BeforeClose before) {
  const std::string path = Put(dir, "w.cmp", image);
  int calls = 0;
  {
    OpenContainer c(path, mode);
    EXPECT_NE(c.file, nullptr);
    if (c.file == nullptr || c.file->segment == nullptr) return 0;
    const int start = c.storage.Calls(op);
    c.storage.FaultNth(op, start + n, fault, kShortBytes);
    FileSegment* seg = c.file->segment;
    if (before == BeforeClose::Flush) seg->FlushIndex(c.Writer(CFS_None));
    if (before == BeforeClose::Reload) seg->LoadLastWriteBlock(c.Writer(CFS_None));
    c.storage.RunAll();
    // A segment that failed is let go once its last internal I/O ends.
    if (c.file->segment != nullptr) {
      EXPECT_EQ(c.file->segment->FlushIndexActive, 0u);
      EXPECT_EQ(c.file->segment->LoadLastWriteBlockActive, 0u);
    }
    c.Close();
    EXPECT_EQ(RepliesOf(c.server, "close"), 1u);
    EXPECT_EQ(c.storage.Pending(), 0u);
    calls = c.storage.Calls(op) - start;
  }
  EXPECT_EQ(TestRequest::alive, 0);
  const Outcome o = RevertImage(dir, TestDir::ReadFile(path));
  EXPECT_EQ(o.exitCode, 123) << Log(dir);
  EXPECT_TRUE(o.out == plain) << o.out.size() << " bytes";
  return calls;
}

TEST_F(FaultSweep, IndexFlushReloadAndCloseLeaveARevertableContainer) {
  const std::string plain = Runs(400000, 6);
  for (const char* options : {"--unclean", "--no-index --padding"}) {
    const std::string path = BuildWithBuilder(dir, "c.cmp", plain, options);
    ASSERT_FALSE(path.empty());
    const std::string image = TestDir::ReadFile(path);
    struct Road {
      BeforeClose before;
      TestStorage::Mode mode;
      const char* name;
    };
    const Road roads[] = {
        {BeforeClose::Nothing, TestStorage::Mode::Immediate, "close"},
        {BeforeClose::Flush, TestStorage::Mode::Deferred, "flush and close"},
        {BeforeClose::Reload, TestStorage::Mode::Immediate, "reload of the last write block"},
        {BeforeClose::Reload, TestStorage::Mode::Deferred, "reload of the last write block later"},
    };
    for (const FaultKind& kind : kFaultKinds) {
      for (const Road& r : roads) {
        const std::string road = std::string(r.name) + ", " + options + ", " + kind.name;
        SweepFaults(road.c_str(), [&](int n) {
          return FlushAndCloseRun(dir, image, plain, r.mode, kind.op, kind.fault, n, r.before);
        });
      }
    }
  }
}

// A plain file converted in place and closed, the `n`th call of `op` after
// the open faulted: the file is the plain file or reverts to it.
int ConversionRun(const TestDir& dir, const std::string& plain, TestStorage::Mode mode,
                  TestStorage::Op op, TestStorage::Fault fault, int n) {
  const std::string path = Put(dir, "w.dat", plain);
  int calls = 0;
  {
    OpenContainer c(path, mode);
    c.server.newFileIDs = true;
    EXPECT_NE(c.finst, nullptr);
    if (c.finst == nullptr) return 0;
    const int before = c.storage.Calls(op);
    c.storage.FaultNth(op, before + n, fault, kShortBytes);
    c.finst->DVInPlaceStart();
    c.storage.RunAll();
    c.Close();
    EXPECT_EQ(RepliesOf(c.server, "close"), 1u);
    EXPECT_EQ(c.storage.Pending(), 0u);
    calls = c.storage.Calls(op) - before;
  }
  EXPECT_EQ(TestRequest::alive, 0);
  const std::string stored = TestDir::ReadFile(path);
  if (stored != plain) {
    const Outcome o = RevertImage(dir, stored);
    EXPECT_EQ(o.exitCode, plain.empty() ? 132 : 123) << Log(dir);
    EXPECT_TRUE(o.out == plain) << o.out.size() << " bytes of " << plain.size();
  }
  return calls;
}

TEST_F(FaultSweep, AConversionNeverLosesTheUsersFile) {
  // Text at the start, so that block 0 compresses and the conversion goes on.
  const size_t sizes[] = {30000, kBlock + 700, 2 * kBlock + 9000, 21 * kBlock + 300};
  for (size_t size : sizes) {
    std::string plain = Runs(size, static_cast<unsigned>(size));
    for (size_t i = 0; i < std::min(size, size_t{2} * kBlock + 1024); ++i)
      plain[i] = static_cast<char>('a' + (i * 7 + i / 91) % 26);
    for (const FaultKind& kind : kFaultKinds) {
      for (const auto mode : {TestStorage::Mode::Immediate, TestStorage::Mode::Deferred}) {
        const std::string road = "conversion of " + std::to_string(size) + " bytes, " + kind.name +
                                 (mode == TestStorage::Mode::Deferred ? ", later" : ", inline");
        SweepFaults(road.c_str(),
                    [&](int n) { return ConversionRun(dir, plain, mode, kind.op, kind.fault, n); });
      }
    }
  }
}

}  // namespace
