// The recovery driver over a compressed file and its segment: containers from
// the test builder that were not closed cleanly are loaded through the index
// load and its real block reads, and the rebuilt log list, file size and free
// blocks are compared with what the builder wrote.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "Utils/SysLog.h"
#include "tests/compress/index_read_fixture.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

class RecoveryDriverTest : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  void TearDown() override { gCfgParams.EndOfBlockCrcNotAdler = 1; }

  // Builds the container; the body also prints "log pos len block" lines
  // for the logs expected in the log list and "size N".
  u32 zeroLogs = 0;
  std::vector<u8> Build(const std::string& body, std::vector<LogTriple>* logs, i64* size) {
    std::vector<u8> img;
    const std::string out = BuildContainer(dir, body, &img);
    std::istringstream in(out);
    std::string w;
    while (in >> w) {
      if (w == "log") {
        i64 p;
        u32 n, b;
        in >> p >> n >> b;
        logs->emplace_back(p, n, b);
      } else if (w == "size") {
        in >> *size;
      } else if (w == "zero") {
        in >> zeroLogs;
      }
    }
    return img;
  }

  TestDir dir;
};

const char* kAllLogs = R"(
for d in layout['data_blocks']:
    for p, n, cut in d['logs']:
        print('log', p, n, d['id'])
print('size', len(plain))
)";

struct Row {
  const char* name;
  const char* body;
};

// Containers that recover whole: every log the builder placed is found.
TEST_F(RecoveryDriverTest, UncleanContainersRecoverWhole) {
  const Row rows[] = {
      {"no index",
       "plain = bytes(range(256)) * 200\nimg, layout = build_from_plain(plain, index=False)\n"},
      {"index misses the last logs",
       "plain = bytes(range(256)) * 200\nimg, layout = build_from_plain(plain, unclean=True)\n"},
      {"padding, no index",
       "plain = bytes(range(256)) * 200\nimg, layout = build_from_plain(plain, padding=True, index=False)\n"},
      {"padding, unclean",
       "plain = bytes(range(256)) * 200\nimg, layout = build_from_plain(plain, padding=True, unclean=True)\n"},
      {"big blocks, unclean",
       "plain = bytes(range(251)) * 2000\nimg, layout = build_from_plain(plain, block_size=65536, log_size=8192, unclean=True)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<LogTriple> want;
    i64 size = -1;
    std::vector<u8> img = Build(std::string(row.body) + kAllLogs, &want, &size);
    IndexLoadEnv env(dir, img);
    FileSegment* seg = env.Load();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->bStopOptimizeOnError, 0u);
    EXPECT_EQ(LogsOf(*seg), want);
    EXPECT_EQ(env.file->m_FileSize, size);
    EXPECT_EQ(seg->RecoveryActive, 0u);
    EXPECT_TRUE(seg->RecoveryEmptyBlockList.empty());
    EXPECT_EQ(seg->FileModified, 1u);
    EXPECT_FALSE(
        env.HasMessage(MsgHead(1118, "LOGFS", "Error") + "AddLog IndexData Buffer Overrun2"));
    EXPECT_FALSE(env.HasMessage(MsgHead(1090, "LOGFS", "Error") + "FileSegment::"));
    TestDir::WriteFile(dir.file("Revert.log"), "");
  }
}

// Overwritten ranges: a later block's log supersedes an earlier one's, and a
// block whose logs were all superseded becomes a not-indexed free block.
TEST_F(RecoveryDriverTest, LaterLogsSupersedeEarlierOnes) {
  std::vector<LogTriple> want;
  i64 size = -1;
  std::vector<u8> img = Build(R"(
c = Container(4096)
c.data(0, [(0, b'a' * 100)])
c.data(1, [(50, b'b' * 100), (0, b'c' * 50)])
img = c.image(0, NO_BLOCK, 0)
print('log', 0, 50, 1)
print('log', 50, 100, 1)
print('size', 150)
)",
                              &want, &size);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->bStopOptimizeOnError, 0u);
  EXPECT_EQ(LogsOf(*seg), want);
  EXPECT_EQ(env.file->m_FileSize, size);
  EXPECT_TRUE(seg->NotIndexedFreeBlockList.Contains(0));
}

// Damage in a block the writer had finished fails the load: message 1342
// names the block and where the damage starts, and no log is kept.
TEST_F(RecoveryDriverTest, DamagedBlockFailsTheLoad) {
  std::vector<LogTriple> want;
  i64 size = -1;
  std::vector<u8> img = Build(R"(
import random
random.seed(7)
plain = bytes(random.getrandbits(8) for _ in range(20000))
img, layout = build_from_plain(plain, index=False, damage='data')
)",
                              &want, &size);
  IndexLoadEnv env(dir, img);
  env.Load();
  EXPECT_FALSE(env.file->IsSegmentValid());
  EXPECT_TRUE(env.HasMessage(MsgHead(1342, "LOGFS", "Error") +
                             "ProceedRecovery: damaged data block BlockID=0 "))
      << ::testing::PrintToString(env.Messages());
  EXPECT_FALSE(env.HasMessage(MsgHead(1343, "LOGFS", "Error") + "ProceedRecovery: torn tail"));
}

// Without an index the highest-numbered block that holds data is the one the
// writer was filling: damage there is its torn tail. The block keeps its logs
// up to the tear, every other block all of its logs, and message 1343 says
// what was dropped.
TEST_F(RecoveryDriverTest, TornTailOfTheLastBlockKeepsEverythingBeforeIt) {
  std::vector<LogTriple> want;
  i64 size = -1;
  std::vector<u8> img = Build(R"(
import random
random.seed(7)
plain = bytes(random.getrandbits(8) for _ in range(20000))
img, layout = build_from_plain(plain, log_size=256, index=False)
last = layout['data_blocks'][-1]
img = apply_faults(img, layout, [('flip', last['id'], last['offsets'][len(last['offsets']) // 2] + 20, 0x10)])
print('zero', len(last['logs']))
for d in layout['data_blocks'][:-1]:
    for p, n, cut in d['logs']:
        print('log', p, n, d['id'])
print('size', last['id'])
)",
                              &want, &size);
  const u32 lastBlock = static_cast<u32>(size);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->bStopOptimizeOnError, 0u) << ::testing::PrintToString(env.Messages());
  const std::vector<LogTriple> got = LogsOf(*seg);
  std::vector<LogTriple> others;
  size_t fromLast = 0;
  for (const LogTriple& l : got) {
    if (std::get<2>(l) == lastBlock)
      ++fromLast;
    else
      others.push_back(l);
  }
  EXPECT_EQ(others, want);
  // The damaged log and those after it are gone.
  EXPECT_GE(fromLast, 1u);
  EXPECT_LT(fromLast, zeroLogs);
  // The block stopped at a bad log with room left: a partial block.
  EXPECT_TRUE(seg->PartialFreeLogBlocks.Contains(lastBlock));
  EXPECT_TRUE(env.HasMessage(MsgHead(1343, "LOGFS", "Error") +
                             "ProceedRecovery: torn tail of the last "
                             "written block dropped BlockID=" +
                             std::to_string(lastBlock) + " "))
      << ::testing::PrintToString(env.Messages());
  EXPECT_FALSE(
      env.HasMessage(MsgHead(1342, "LOGFS", "Error") + "ProceedRecovery: damaged data block"));
}

// More than 100 empty blocks (scanned empty, or not data) before the data: the
// whole container is still visited and the later data recovered.
TEST_F(RecoveryDriverTest, ManyEmptyBlocksBeforeDataDoNotEndTheRun) {
  const struct {
    const char* name;
    const char* filler;
    int count;
  } rows[] = {
      {"100 empty data blocks", "bytes([1]) + bytes(4095)", 100},
      {"101 blocks that are not data", "bytes(4096)", 101},
      {"150 mixed", "bytes([1 if i % 2 else 0]) + bytes(4095)", 150},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<LogTriple> want;
    i64 size = -1;
    std::ostringstream body;
    body << "c = Container(4096)\nn = " << row.count << "\nfor i in range(n):\n    c.put(i, "
         << row.filler << ")\n"
         << "c.data(n, [(0, b'x' * 300)])\nc.data(n + 1, [(300, b'y' * 200)])\n"
         << "img = c.image(0, NO_BLOCK, 0)\n"
         << "print('log', 0, 300, n)\nprint('log', 300, 200, n + 1)\nprint('size', 500)\n";
    std::vector<u8> img = Build(body.str(), &want, &size);
    IndexLoadEnv env(dir, img);
    FileSegment* seg = env.Load();
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->bStopOptimizeOnError, 0u);
    EXPECT_EQ(LogsOf(*seg), want);
    EXPECT_EQ(env.file->m_FileSize, 500);
    // The empty blocks are free again; the data blocks are not.
    for (int i = 0; i < row.count; ++i) EXPECT_TRUE(env.file->FreeBlockList.Contains(i)) << i;
    EXPECT_FALSE(env.file->FreeBlockList.Contains(static_cast<u32>(row.count)));
    TestDir::WriteFile(dir.file("Revert.log"), "");
  }
}

// Blocks on storage but no valid log at all (Adler-32 check values read with
// the CRC-32C setting) fail the load; with the matching setting it recovers.
// A container without blocks is an empty file.
TEST_F(RecoveryDriverTest, NoValidLogFailsTheLoad) {
  const std::string body =
      "plain = bytes(range(256)) * 40\nimg, layout = build_from_plain(plain, crc=False, index=False)\n";
  for (int setting : {1, 0}) {
    SCOPED_TRACE(setting);
    gCfgParams.EndOfBlockCrcNotAdler = setting;
    std::vector<LogTriple> want;
    i64 size = -1;
    std::vector<u8> img = Build(body + kAllLogs, &want, &size);
    IndexLoadEnv env(dir, img);
    FileSegment* seg = env.Load();
    if (setting == 1) {
      EXPECT_FALSE(env.file->IsSegmentValid());
      EXPECT_TRUE(
          env.HasMessage(MsgHead(1312, "LOGFS", "Error") + "ProceedRecovery: no valid log found"));
    } else {
      ASSERT_NE(seg, nullptr);
      EXPECT_TRUE(env.file->IsSegmentValid());
      EXPECT_EQ(LogsOf(*seg), want);
      EXPECT_EQ(env.file->m_FileSize, size);
    }
    TestDir::WriteFile(dir.file("Revert.log"), "");
  }
  std::vector<LogTriple> none;
  i64 size = -1;
  std::vector<u8> img = Build("img = header_sector(0, 4096, NO_BLOCK, 0)\n", &none, &size);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr);
  EXPECT_TRUE(env.file->IsSegmentValid());
  EXPECT_EQ(env.file->m_FileSize, 0);
}

// A log exactly at the MaxFileSizeGB boundary is taken; one byte beyond is
// message 1311, request status 2 and a failed load.
TEST_F(RecoveryDriverTest, MaxFileSizeBoundary) {
  const i64 max = static_cast<i64>(1536) << 30;
  for (i64 extra : {0, 1}) {
    SCOPED_TRACE(extra);
    std::vector<LogTriple> want;
    i64 size = -1;
    std::vector<u8> img = Build("c = Container(4096)\nc.data(0, [(" + std::to_string(max + extra) +
                                    ", b'z' * 10)])\nimg = c.image(0, NO_BLOCK, 0)\n",
                                &want, &size);
    IndexLoadEnv env(dir, img);
    FileSegment* seg = env.Load();
    if (extra == 0) {
      ASSERT_NE(seg, nullptr);
      EXPECT_TRUE(env.file->IsSegmentValid());
      EXPECT_EQ(env.file->m_FileSize, max + 10);
      EXPECT_FALSE(env.HasMessage(MsgHead(1311, "LOGFS", "Error") + "Wrong Index position"));
    } else {
      EXPECT_FALSE(env.file->IsSegmentValid());
      EXPECT_TRUE(env.HasMessage(MsgHead(1311, "LOGFS", "Error") + "Wrong Index position"));
      EXPECT_EQ(env.req->GetStatus(), 2u);
    }
    TestDir::WriteFile(dir.file("Revert.log"), "");
  }
}

// More index records than one index buffer holds go on into secondary
// buffers: no log is dropped.
TEST_F(RecoveryDriverTest, MoreLogsThanOneIndexBuffer) {
  std::vector<LogTriple> want;
  i64 size = -1;
  std::vector<u8> img = Build(
      "plain = bytes(range(256)) * 64\nimg, layout = build_from_plain(plain, log_size=64, index=False)\n" +
          std::string(kAllLogs),
      &want, &size);
  IndexLoadEnv env(dir, img);
  env.file->IndexDataSize = 16 * 40;
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr);
  ASSERT_GT(want.size(), 200u);
  EXPECT_EQ(seg->bStopOptimizeOnError, 0u);
  EXPECT_EQ(LogsOf(*seg), want);
  EXPECT_FALSE(seg->secondaryIndexDataList.empty());
  EXPECT_FALSE(
      env.HasMessage(MsgHead(1118, "LOGFS", "Error") + "AddLog IndexData Buffer Overrun2"));
  u64 records = seg->IndexDataPos / 16;
  for (const SecondaryIndexData* s : seg->secondaryIndexDataList) records += s->IndexDataPos / 16;
  EXPECT_EQ(records, want.size());
}

// A failed block read ends recovery with a failed load.
TEST_F(RecoveryDriverTest, ReadFailureFailsTheLoad) {
  std::vector<LogTriple> want;
  i64 size = -1;
  std::vector<u8> img =
      Build("plain = bytes(range(256)) * 100\nimg, layout = build_from_plain(plain, index=False)\n",
            &want, &size);
  IndexLoadEnv env(dir, img);
  env.storage.failBlock = 0;
  env.Load();
  EXPECT_FALSE(env.file->IsSegmentValid());
}

// A container of thousands of blocks, its reads completing inside their calls
// and deferred, recovers without one stack frame per block.
TEST_F(RecoveryDriverTest, ThousandsOfBlocks) {
  for (TestStorage::Mode mode : {TestStorage::Mode::Immediate, TestStorage::Mode::Deferred}) {
    std::vector<LogTriple> want;
    i64 size = -1;
    std::vector<u8> img = Build(R"(
c = Container(512)
n = 4000
for i in range(n):
    c.data(i, [(i * 100, bytes([i % 256]) * 100)])
img = c.image(0, NO_BLOCK, 0)
print('size', n * 100)
)",
                                &want, &size);
    IndexLoadEnv env(dir, img, mode);
    env.Load();
    if (mode == TestStorage::Mode::Deferred) env.storage.RunAll();
    FileSegment* seg = env.file->segment;
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->bStopOptimizeOnError, 0u);
    EXPECT_EQ(seg->LogList.GetLogCount(), 4000u);
    EXPECT_EQ(env.file->m_FileSize, size);
  }
}

}  // namespace
