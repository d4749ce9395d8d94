// The segment's index load end to end: containers from the test builder are
// read through the real storage client (completions inside the call and
// deferred), and the log map, file size and free sets they leave are compared
// with what the builder wrote.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Utils/SysLog.h"
#include "tests/compress/index_read_fixture.h"
#include "tests/support/LogLine.h"

namespace {

class IndexReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  TestDir dir;
};

struct Expected {
  std::vector<LogTriple> logs;
  std::vector<u32> indexBlocks;
  i64 size = -1;
};

Expected ParseLayout(const std::string& text) {
  Expected e;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "log") {
      i64 p;
      u32 n, b;
      in >> p >> n >> b;
      e.logs.emplace_back(p, n, b);
    } else if (word == "index") {
      u32 b;
      in >> b;
      e.indexBlocks.push_back(b);
    } else if (word == "size") {
      in >> e.size;
    }
  }
  return e;
}

const char* kPrintLayout = R"(
for d in layout['data_blocks']:
    for p, n, cut in d['logs']:
        print('log', p, n, d['id'])
for ib in layout['index_blocks']:
    print('index', ib['id'])
print('size', layout['file_size'])
)";

TEST_F(IndexReadTest, BuilderContainersLoadIntoTheirLogMap) {
  struct Row {
    const char* options;
    bool adler;
    TestStorage::Mode mode;
  } const rows[] = {
      {"block_size=4096, log_size=1024", false, TestStorage::Mode::Immediate},
      {"block_size=4096, log_size=1024", false, TestStorage::Mode::Deferred},
      {"block_size=4096, log_size=700, padding=True", false, TestStorage::Mode::Immediate},
      {"block_size=4096, log_size=1024, crc=False", true, TestStorage::Mode::Deferred},
      // Several groups per index block and several index blocks.
      {"block_size=2048, log_size=100, group_records=7", false, TestStorage::Mode::Immediate},
      {"block_size=8192, log_size=64, group_records=3, padding=True", false,
       TestStorage::Mode::Deferred},
      // Logs cut at block ends and continued in the next block.
      {"block_size=1024, log_size=900", false, TestStorage::Mode::Immediate},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    gCfgParams.EndOfBlockCrcNotAdler = row.adler ? 0 : 1;
    std::vector<u8> img;
    const std::string printed = BuildContainer(
        dir,
        std::string("import random\nrandom.seed(3)\n"
                    "plain = bytes(random.choice(b'abcdefgh ') for _ in range(60000))\n"
                    "img, layout = build_from_plain(plain, ") +
            row.options + ")\n" + kPrintLayout,
        &img);
    const Expected want = ParseLayout(printed);
    ASSERT_FALSE(want.logs.empty());
    IndexLoadEnv env(dir, img, row.mode);
    env.Load();
    env.storage.RunAll();
    FileSegment* seg = env.file->segment;
    ASSERT_NE(seg, nullptr) << ::testing::PrintToString(env.Messages());
    EXPECT_EQ(env.loadResult, 1);
    EXPECT_EQ(seg->IndexLoaded, 1u);
    EXPECT_EQ(seg->IndexLoadInProgress, 0u);
    EXPECT_EQ(seg->bStopOptimizeOnError, 0u);
    EXPECT_EQ(LogsOf(*seg), want.logs);
    EXPECT_EQ(env.file->m_FileSize, want.size);
    EXPECT_EQ(env.file->m_IndexFileSize, 0);
    EXPECT_EQ(std::vector<u32>(seg->IndexBlocks.begin(), seg->IndexBlocks.end()), want.indexBlocks);
    EXPECT_TRUE(env.file->FreeBlockList.Empty());
    EXPECT_TRUE(seg->NotIndexedFreeBlockList.Empty());
    EXPECT_EQ(env.file->BlockCount,
              ContainerGeometry::DiskBlockCount(static_cast<i64>(img.size()),
                                                env.file->header.FileBlockSize()));
    EXPECT_EQ(seg->IndexLinked, 1u);
    EXPECT_EQ(seg->LastIndexBlockID, want.indexBlocks.back());
    EXPECT_EQ(env.req->RefCount, 1u);
    EXPECT_EQ(env.req->Operation, OP_None);
    EXPECT_EQ(env.req->TaskInputBuffer, nullptr);
    EXPECT_EQ(env.storage.Pending(), 0u);
    // Every index block was read once.
    EXPECT_EQ(env.storage.blocks.size(), want.indexBlocks.size());
    EXPECT_TRUE(env.Messages().empty());
  }
}

// Records that overwrite, cut, end and free: the later record wins.
TEST_F(IndexReadTest, LaterRecordsOverrideEarlierOnes) {
  std::vector<u8> img;
  BuildContainer(dir, R"(
c = Container(4096)
recs = [
    index_record(0, 0, 1000, 0, 1), index_record(0, 1000, 1000),
    index_record(1, 500, 1000, 0, 1),            # cuts both logs of block 0
    index_record(2, 3000, 100, 0, 1),
    index_record(3, 4000, 10, 0, 1),
    index_record(1, 4000, 10),                    # block 3 left empty
    free_block_record(3),
    eof_record(2, 2500),                          # file ends at 2500
    index_record(0x1FFFFFFF, 7, 7),               # ignored by readers
]
c.index(6, [recs])
c.put(5, bytes(4096))
img = c.image(2500, 6, 1)
)",
                 &img);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr) << ::testing::PrintToString(env.Messages());
  ASSERT_EQ(seg->bStopOptimizeOnError, 0u);
  EXPECT_EQ(seg->IndexLoaded, 1u);
  const std::vector<LogTriple> want = {{0, 500, 0}, {500, 1000, 1}, {1500, 500, 0}, {2500, 0, 2}};
  EXPECT_EQ(LogsOf(*seg), want);
  EXPECT_EQ(env.file->m_FileSize, 2500);
  // Block 3 was freed by its record, 4 and 5 never claimed; 6 is the index.
  // The free blocks at the end were dropped from the block count.
  EXPECT_EQ(IdsOf(env.file->FreeBlockList), (std::vector<u32>{3, 4, 5}));
  EXPECT_EQ(env.file->BlockCount, 7u);
  EXPECT_EQ(seg->IndexBlocks, (std::set<u32>{6}));
  // The last data block read (2) was closed.
  EXPECT_EQ(seg->LogList.IsBlockComplete(2), 1);
  EXPECT_EQ(seg->LogList.IsBlockIndexed(2), 1);
}

// A block freed and then restarted gets the other version; a hole makes its
// block partial.
TEST_F(IndexReadTest, ReusedBlocksAndHoles) {
  std::vector<u8> img;
  BuildContainer(dir, R"(
c = Container(4096)
g1 = [index_record(0, 0, 100, 0, 1), index_record(1, 0, 100, 0, 1), free_block_record(0)]
g2 = [index_record(0, 200, 50, 1, 1), index_record(2, 300, 50, 0, 1), hole_record(2, 40),
      index_record(2, 400, 50)]
c.index(3, [g1, g2])
img = c.image(450, 3, 1)
)",
                 &img);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr) << ::testing::PrintToString(env.Messages());
  ASSERT_EQ(seg->bStopOptimizeOnError, 0u);
  const std::vector<LogTriple> want = {{0, 100, 1}, {200, 50, 0}, {300, 50, 2}, {400, 50, 2}};
  EXPECT_EQ(LogsOf(*seg), want);
  EXPECT_EQ(seg->LogList.GetBlockVersion(0), 1);
  EXPECT_EQ(seg->LogList.GetBlockUnusedLog(2), 1u);
  EXPECT_TRUE(seg->PartialFreeLogBlocks.Contains(2));
  EXPECT_TRUE(env.file->FreeBlockList.Empty());
  EXPECT_EQ(env.file->m_FileSize, 450);
}

// An index block whose rest is zero-filled ends the chain without a message;
// later groups may go after the last good one.
TEST_F(IndexReadTest, OpenLastBlockEndsSilently) {
  std::vector<u8> img;
  const std::string printed = BuildContainer(dir, R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]], link=2)
data, whole = index_block(4096, [[index_record(0, 10, 10)], [index_record(0, 20, 10)]], closed=False)
c.put(2, data)
img = c.image(30, 1, 1)
import zlib
g1 = zlib.compress(index_record(0, 10, 10), 6)
g2 = zlib.compress(index_record(0, 20, 10), 6)
print(1 + 8 + len(g1) + 8 + len(g2))
)",
                                             &img);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr) << ::testing::PrintToString(env.Messages());
  ASSERT_EQ(seg->bStopOptimizeOnError, 0u);
  EXPECT_EQ(LogsOf(*seg), (std::vector<LogTriple>{{0, 10, 0}, {10, 10, 0}, {20, 10, 0}}));
  EXPECT_EQ(seg->IndexWriteBlockID, 2u);
  EXPECT_EQ(seg->IndexWriteBlockPos, static_cast<u32>(std::stoul(printed)));
  EXPECT_EQ(seg->IndexBlocks, (std::set<u32>{1, 2}));
  EXPECT_TRUE(env.Messages().empty());
}

// A last index block whose very first group fails is taken for a new block:
// the offset reached in the block before it is not carried over.
TEST_F(IndexReadTest, LastBlockWithoutAGoodGroupStartsAfresh) {
  std::vector<u8> img;
  BuildContainer(dir, R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)] * 1], link=2)
c.put(2, bytes([2]) + bytes(4095))
img = c.image(10, 1, 1)
)",
                 &img);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr) << ::testing::PrintToString(env.Messages());
  EXPECT_EQ(seg->IndexLoaded, 1u);
  EXPECT_EQ(seg->IndexWriteBlockID, 2u);
  EXPECT_EQ(seg->IndexWriteBlockPos, 0u);
  EXPECT_EQ(seg->LastIndexBlockID, 2u);
  EXPECT_EQ(LogsOf(*seg), (std::vector<LogTriple>{{0, 10, 0}}));
}

// A group longer than an index buffer can hold is checked as an empty one and
// ends the chain; its stored value names the damage.
TEST_F(IndexReadTest, OversizedGroupLengthIsDamage) {
  std::vector<u8> img;
  BuildContainer(dir, R"(
c = Container(4096)
data, whole = index_block(4096, [[index_record(0, 0, 10, 0, 1)]])
data = bytearray(data)
data[1:5] = (8192 + 16).to_bytes(4, 'little')
c.put(1, bytes(data))
img = c.image(10, 1, 0)
)",
                 &img);
  IndexLoadEnv env(dir, img);
  env.Load();
  const std::vector<std::string> lines = env.Messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(MsgHead(1127, "LOGFS", "Error") + "IndexGroupCrc != 0 BlockID=1 ", 0),
            0u)
      << lines[0];
}

}  // namespace
