// Damaged containers through the real Kestrune binary. The recovery program
// puts the target in the container's place whenever the engine exits 123, so
// a damaged container must end either in 123 with exactly the plain bytes it
// holds, or in a failure code. The table lays one fault into containers built
// by the test builder (clean, padding mode, not closed cleanly, without
// index; at the first, a middle and the last block) with its fault options;
// the random campaign flips one to three bits anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/support/kestrune_run.h"

using namespace kestrune_test;

namespace {

std::string SourcePath(const std::string& rel) {
  return std::string(ENGINE_SOURCE_DIR) + "/" + rel;
}

RunResult Revert(const TestDir& dir, const std::string& in, const std::string& out) {
  return RunEngine(dir, {"-i", in, "-o", out}, "run");
}

std::string FirstDifference(const std::string& got, const std::string& want) {
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at.first - got.begin());
}

// What a row's revert must give.
struct Row {
  const char* name;
  const char* base;    // container of tests/kestrune/damage_containers.py
  const char* faults;  // the builder's fault options
  int exitCode;
  const char* line;  // a numbered line the log must hold ("" for none)
  bool tail;         // 123 gives the plain bytes before the fault's log
};

// Message texts, as far as the rows compare them.
const char* const kReadCheck = "QVR-1038 (LOGFS) Error: ReadFile: log check value mismatch";
const char* const kGroupCheck = "QVR-1127 (LOGFS) Error: IndexGroupCrc != 0";
const char* const kEmptyLinked =
    "QVR-1140 (LOGFS) Error: Damaged index group in a closed file (empty group in a linked block)";
const char* const kEmptyThenData =
    "QVR-1140 (LOGFS) Error: Damaged index group in a closed file (empty group followed by data)";
const char* const kNoCheck =
    "QVR-1140 (LOGFS) Error: Damaged index group in a closed file (group without check value)";
const char* const kDamagedBlock = "QVR-1342 (LOGFS) Error: ProceedRecovery: damaged data block";
const char* const kTorn =
    "QVR-1343 (LOGFS) Error: ProceedRecovery: torn tail of the last written block dropped";

const Row kRows[] = {
    // Undamaged, as a base line.
    {"clean", "clean", "", 123, "", false},
    {"padding", "padding", "", 123, "", false},
    {"unclean", "unclean", "", 123, "", false},
    {"no index", "no-index", "", 123, "", false},

    // A bit of a log's compressed bytes: the read check of a closed or indexed
    // block, the recovery scan of an unindexed one.
    {"clean, data first", "clean", "--flip data-first:log3+5:0x10", 125, kReadCheck, false},
    {"clean, data middle", "clean", "--flip data-middle:log3+5:0x10", 125, kReadCheck, false},
    {"clean, data last", "clean", "--flip data-last:log3+5:0x10", 125, kReadCheck, false},
    {"padding, data first", "padding", "--flip data-first:log3+5:0x10", 125, kReadCheck, false},
    {"padding, data middle", "padding", "--flip data-middle:log3+5:0x10", 125, kReadCheck, false},
    {"padding, data last", "padding", "--flip data-last:log3+5:0x10", 125, kReadCheck, false},
    {"unclean, data first", "unclean", "--flip data-first:log3+5:0x10", 125, kReadCheck, false},
    {"unclean, data middle", "unclean", "--flip data-middle:log3+5:0x10", 125, kReadCheck, false},
    {"unclean, indexed part of the last block", "unclean", "--flip data-last:log3+5:0x10", 125,
     kReadCheck, false},
    {"no index, data first", "no-index", "--flip data-first:log3+5:0x10", 124,
     "QVR-1342 (LOGFS) Error: ProceedRecovery: damaged data block BlockID=0 ", false},
    {"no index, data middle", "no-index", "--flip data-middle:log3+5:0x10", 124,
     "QVR-1342 (LOGFS) Error: ProceedRecovery: damaged data block BlockID=2 ", false},
    {"no index, type byte of the middle block", "no-index", "--flip data-middle:0:0x01", 124,
     "QVR-1342 (LOGFS) Error: ProceedRecovery: damaged data block BlockID=2 Offset=0 BlockLen=0 "
     "(block of unknown type that holds data)",
     false},

    // The end-of-block check: damage where a block ends with a cut log, read
    // by nobody where it does not.
    {"clean, end check of a cut log", "clean", "--flip data-middle:-1:0x01", 125,
     "QVR-1038 (LOGFS) Error: ReadFile: log check value mismatch BlockID=4 ", false},
    {"clean, end check of the last block", "clean", "--flip data-last:-1:0x01", 123, "", false},
    {"unclean, end check of a cut log", "unclean", "--flip data-middle:-1:0x01", 125, kReadCheck,
     false},
    {"no index, end check of a cut log", "no-index", "--flip data-first:-1:0x01", 124,
     kDamagedBlock, false},

    // A bit of an index group's stream: a closed container's index is damaged;
    // otherwise the chain ends there and recovery finds the rest.
    {"clean, index first", "clean", "--flip index-first:100:0x04", 125, kGroupCheck, false},
    {"clean, index middle", "clean", "--flip index-middle:100:0x04", 125, kGroupCheck, false},
    {"clean, index last", "clean", "--flip index-last:100:0x04", 125, kGroupCheck, false},
    {"padding, index first", "padding", "--flip index-first:100:0x04", 125, kGroupCheck, false},
    {"padding, index last", "padding", "--flip index-last:100:0x04", 125, kGroupCheck, false},
    {"unclean, index first", "unclean", "--flip index-first:100:0x04", 123, kGroupCheck, false},
    {"unclean, index middle", "unclean", "--flip index-middle:100:0x04", 123, kGroupCheck, false},
    {"unclean, index last", "unclean", "--flip index-last:100:0x04", 123, kGroupCheck, false},

    // A zeroed group header: only the all-zero tail of the chain's last block
    // ends a closed container's index.
    {"clean, zero group first", "clean", "--zero-group index-first:0", 125, kEmptyLinked, false},
    {"clean, zero group middle", "clean", "--zero-group index-middle:1", 125, kEmptyLinked, false},
    {"clean, zero group last", "clean", "--zero-group index-last:-1", 125, kEmptyThenData, false},
    {"padding, zero group first", "padding", "--zero-group index-first:0", 125, kEmptyLinked,
     false},
    {"padding, zero group last", "padding", "--zero-group index-last:-1", 125, kEmptyThenData,
     false},
    {"clean, a bit after the last group", "clean", "--flip index-last:-100:0x01", 125,
     kEmptyThenData, false},
    {"clean, a bit just before the end check", "clean", "--flip index-last:-9:0x01", 125,
     kEmptyThenData, false},
    {"unclean, zero group first", "unclean", "--zero-group index-first:0", 123, "", false},
    {"unclean, zero group middle", "unclean", "--zero-group index-middle:1", 123, "", false},
    {"unclean, zero group last", "unclean", "--zero-group index-last:-1", 123, "", false},

    // A group's stored check value: 0 (a torn group whose length is intact),
    // or another wrong value.
    {"clean, check value 0 first", "clean", "--group-crc index-first:0:0", 125, kNoCheck, false},
    {"clean, check value 0 middle", "clean", "--group-crc index-middle:0:0", 125, kNoCheck, false},
    {"clean, check value 0 last", "clean", "--group-crc index-last:-1:0", 125, kNoCheck, false},
    {"padding, check value 0 first", "padding", "--group-crc index-first:0:0", 125, kNoCheck,
     false},
    {"clean, wrong check value first", "clean", "--group-crc index-first:0:12345", 125, kGroupCheck,
     false},
    {"clean, wrong check value last", "clean", "--group-crc index-last:-1:12345", 125, kGroupCheck,
     false},
    {"unclean, check value 0 first", "unclean", "--group-crc index-first:0:0", 123, "", false},
    {"unclean, wrong check value last", "unclean", "--group-crc index-last:-1:12345", 123,
     kGroupCheck, false},

    // Index records that place logs wrongly, and a block longer than 17 blocks.
    {"first record of a block without Start", "start-0", "", 125,
     "QVR-1141 (LOGFS) Error: First index record of a block without Start - ", false},
    {"log placed where the block holds another", "misplaced", "", 125,
     "QVR-1142 (LOGFS) Error: ReadFile: log placed where the block holds no such log BlockID=0 "
     "BlockPos=5096 Pos=6000 Len=1000",
     false},
    {"plain stream longer than 17 blocks", "long-block", "", 125,
     "QVR-1440 (LOGFS) Error: TaskUncompressIndexBlock: damaged index, block plain stream too "
     "long BlockID=0 BlockLength=558144 MaxBlockLength=557056",
     false},

    // The tail the writer was busy with: the last write block, or without an
    // index the highest-numbered block that holds data. A torn tail keeps the
    // logs before it and says what it dropped; a write that stopped between
    // two logs leaves no damage at all.
    {"unclean, torn last write block", "unclean", "--flip data-last:log-3+5:0x10", 123, kTorn,
     true},
    {"unclean, last write block cut inside a log", "unclean", "--tear data-last:log-3+7", 123,
     kTorn, true},
    {"unclean, last write block ends between logs", "unclean", "--tear data-last:log-3", 123, "",
     true},
    {"no index, torn last block", "no-index-size-0", "--flip data-last:log-3+5:0x10", 123, kTorn,
     true},
    {"no index, last block cut inside a log", "no-index-size-0", "--tear data-last:log-3+7", 123,
     kTorn, true},
    {"no index, a bit after the last block's stream", "no-index", "--flip data-last:-100:0x01", 123,
     kTorn, false},

    // FileClosed other than 1 is not closed cleanly: the last written block's
    // logs after the index are found whatever the byte says.
    {"FileClosed 0", "closed-0", "", 123, "", false},
    {"FileClosed 2", "closed-2", "", 123, "", false},
    {"FileClosed 0x80", "closed-0x80", "", 123, "", false},
};

// Builds every row's container and expected bytes into dir in one run of the
// script.
void BuildRows(const TestDir& dir) {
  std::ostringstream rows;
  int i = 0;
  for (const Row& row : kRows)
    rows << "row" << i++ << "\t" << row.base << "\t" << row.faults << "\t"
         << (row.tail ? "tail" : "") << "\n";
  const std::string list = Put(dir, "rows.txt", rows.str());
  const std::string cmd = "python3 '" + SourcePath("tests/kestrune/damage_containers.py") + "' '" +
                          dir.path() + "' < '" + list + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(KestruneDamage, EveryRowEndsInItsCodeOrExactlyItsPlainBytes) {
  TestDir built;
  BuildRows(built);
  int i = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string name = "row" + std::to_string(i++);
    TestDir dir;
    const std::string out = Put(dir, "target", "");
    const RunResult r = Revert(dir, built.file(name + ".cmp"), out);
    const std::string log = Log(dir);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitCode, row.exitCode) << log;
    const std::string got = TestDir::ReadFile(out);
    if (row.exitCode == 123) {
      const std::string want = TestDir::ReadFile(built.file(name + ".expected"));
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(got == want) << FirstDifference(got, want);
    } else if (row.exitCode == 124) {
      EXPECT_EQ(got, "");
    }
    if (*row.line != '\0') {
      EXPECT_TRUE(Contains(log, row.line)) << log;
    } else {
      EXPECT_FALSE(Contains(log, "QVR-1342") || Contains(log, "QVR-1343")) << log;
    }
  }
}

// ---------------------------------------------------------------------------
// The random campaign

// One container of the campaign and the plain ranges of each data block's
// logs.
struct Base {
  std::string image;
  std::map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> ranges;  // block -> [pos, end)
};

Base BuildBase(const TestDir& dir, const std::string& plain, const std::string& options) {
  const std::string plainPath = Put(dir, "base.plain", plain);
  const std::string image = dir.file("base.cmp");
  const std::string ranges = dir.file("base.ranges");
  const std::string cmd = "python3 '" + SourcePath("tools/mkcontainer.py") +
                          "' --block-size 32768 " + options + " '" + plainPath + "' '" + image +
                          "' | python3 -c 'import json, sys\n"
                          "for d in json.load(sys.stdin)[\"data_blocks\"]:\n"
                          "    for p, n, cut in d[\"logs\"]:\n"
                          "        print(d[\"id\"], p, p + n)' > '" +
                          ranges + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Base b;
  b.image = TestDir::ReadFile(image);
  std::istringstream in(TestDir::ReadFile(ranges));
  uint32_t block = 0;
  uint64_t pos = 0, end = 0;
  while (in >> block >> pos >> end) b.ranges[block].emplace_back(pos, end);
  return b;
}

// The block named by a torn-tail line of the log, or -1.
long TornBlock(const std::string& log) {
  static const std::regex line("torn tail of the last written block dropped BlockID=([0-9]+)");
  std::smatch m;
  return std::regex_search(log, m, line) ? std::stol(m[1]) : -1;
}

// True when got is the plain file, or, after a torn tail, the plain file with
// nothing but the torn block's logs missing or zero.
bool PlainOrTornTail(const std::string& got, const std::string& plain, const Base& base,
                     const std::string& log) {
  if (got == plain) return true;
  const long torn = TornBlock(log);
  if (torn < 0 || got.size() > plain.size()) return false;
  const auto it = base.ranges.find(static_cast<uint32_t>(torn));
  if (it == base.ranges.end()) return false;
  auto inTorn = [&](uint64_t at) {
    for (const auto& [pos, end] : it->second)
      if (pos <= at && at < end) return true;
    return false;
  };
  for (uint64_t at = 0; at < plain.size(); ++at) {
    const bool same = at < got.size() && got[at] == plain[at];
    const bool dropped = at >= got.size() || got[at] == '\0';
    if (!same && !(dropped && inTorn(at))) return false;
  }
  return true;
}

// Flips 1 to 3 bits of the container, anywhere, and reverts it.
void FlipCampaign(const std::string& options, unsigned seed, int cases) {
  TestDir dir;
  const std::string plain = MixedPlain(120000, seed);
  const Base base = BuildBase(dir, plain, options);
  ASSERT_GT(base.image.size(), 512u);
  std::mt19937 gen(seed);
  int reverted = 0;
  for (int c = 0; c < cases; ++c) {
    std::string image = base.image;
    std::ostringstream flips;
    const int count = 1 + static_cast<int>(gen() % 3);
    for (int k = 0; k < count; ++k) {
      const size_t at = gen() % image.size();
      const int bit = static_cast<int>(gen() % 8);
      image[at] = static_cast<char>(image[at] ^ (1 << bit));
      flips << " byte " << at << " bit " << bit;
    }
    SCOPED_TRACE("case " + std::to_string(c) + ":" + flips.str());
    TestDir run;
    const std::string in = Put(run, "c.cmp", image);
    const std::string out = Put(run, "target", "");
    const RunResult r = Revert(run, in, out);
    ASSERT_EQ(r.termSignal, 0);
    // 132 would replace a non-empty file with an empty one.
    ASSERT_NE(r.exitCode, 132) << Log(run);
    if (r.exitCode != 123) continue;
    ++reverted;
    ASSERT_TRUE(PlainOrTornTail(TestDir::ReadFile(out), plain, base, Log(run)))
        << FirstDifference(TestDir::ReadFile(out), plain) << "\n"
        << Log(run);
  }
  // Flips in bytes nobody reads revert whole: the campaign reaches both ends.
  EXPECT_GT(reverted, 0);
}

// 300 cases a kind; a longer run by hand sets KESTRUNE_FLIP_CASES (and
// KESTRUNE_FLIP_SEED, added to each kind's seed).
int Cases() {
  const char* v = std::getenv("KESTRUNE_FLIP_CASES");
  return v != nullptr ? std::atoi(v) : 300;
}

unsigned Seed(unsigned kind) {
  const char* v = std::getenv("KESTRUNE_FLIP_SEED");
  return kind + (v != nullptr ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 0u);
}

TEST(KestruneDamage, FlippedBitsInCleanContainers) {
  FlipCampaign("--log-size 32 --index-level 0", Seed(101), Cases());
}

TEST(KestruneDamage, FlippedBitsInPaddingContainers) {
  FlipCampaign("--log-size 1024 --padding --group-records 8", Seed(102), Cases());
}

TEST(KestruneDamage, FlippedBitsInUncleanContainers) {
  FlipCampaign("--log-size 32 --index-level 0 --unclean", Seed(103), Cases());
}

TEST(KestruneDamage, FlippedBitsInContainersWithoutIndex) {
  FlipCampaign("--log-size 1024 --no-index", Seed(104), Cases());
}

}  // namespace
