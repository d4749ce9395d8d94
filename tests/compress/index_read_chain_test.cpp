// Walking the index chain: requests parked during a load, long chains on a
// small stack, cut groups, and the block bookkeeping of the records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Utils/SysLog.h"
#include "tests/compress/index_read_fixture.h"
#include "tests/support/LogLine.h"
#include "tests/support/SmallStack.h"

namespace {

class IndexChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  TestDir dir;
};

const char* kTwoBlockChain = R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 100, 0, 1)]], link=2)
c.index(2, [[index_record(0, 100, 100)]])
img = c.image(200, 1, 1)
)";

TEST_F(IndexChainTest, ParkedOpensResumeInArrivalOrder) {
  std::vector<u8> img;
  BuildContainer(dir, kTwoBlockChain, &img);
  IndexLoadEnv env(dir, img, TestStorage::Mode::Deferred);
  FileSegment* seg = env.Load();
  EXPECT_EQ(env.loadResult, 1);
  EXPECT_EQ(seg->IndexLoadInProgress, 1u);
  TestRequest* second = env.Extra(OP_Open);
  TestRequest* third = env.Extra(OP_Open);
  EXPECT_EQ(seg->ReadIndexFile(second), 1);
  EXPECT_EQ(seg->ReadIndexFile(third), 1);
  EXPECT_EQ(seg->PendingReadIndexList.size(), 2u);
  // Parked requests hold no reference of their own.
  EXPECT_EQ(second->RefCount, 1u);
  EXPECT_TRUE(env.server.opens.empty());

  EXPECT_EQ(env.storage.RunAll(), 2u);
  ASSERT_EQ(env.server.order.size(), 2u);
  EXPECT_EQ(env.server.order[0], second);
  EXPECT_EQ(env.server.order[1], third);
  for (const OpenReply& r : env.server.opens) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.size, 200);
  }
  ASSERT_NE(env.file->segment, nullptr);
  EXPECT_TRUE(env.file->segment->PendingReadIndexList.empty());
  EXPECT_EQ(env.file->segment->IndexLoaded, 1u);
  EXPECT_EQ(env.req->RefCount, 1u);
}

TEST_F(IndexChainTest, ParkedOpensFailInArrivalOrderAfterAFailedLoad) {
  std::vector<u8> img;
  BuildContainer(dir, R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 100, 0, 1)]], link=2)
c.put(2, bytes([1]) + bytes(4095))
img = c.image(200, 1, 1)
)",
                 &img);
  IndexLoadEnv env(dir, img, TestStorage::Mode::Deferred);
  FileSegment* seg = env.Load(OP_Open);
  TestRequest* second = env.Extra(OP_Open);
  EXPECT_EQ(seg->ReadIndexFile(second), 1);
  env.storage.RunAll();
  ASSERT_EQ(env.server.order.size(), 2u);
  EXPECT_EQ(env.server.order[0], env.req);
  EXPECT_EQ(env.server.order[1], second);
  EXPECT_EQ(env.server.opens[0].status, 0);
  EXPECT_EQ(env.server.opens[1].status, 0);
  EXPECT_EQ(env.req->RefCount, 1u);
}

// About 10,000 index blocks, every read completing inside its call, on a
// 1 MiB stack: the walk must not nest one frame per block. Their records place
// 300 logs in each of the data blocks before the chain.
TEST_F(IndexChainTest, LongChainOnASmallStack) {
  std::vector<u8> img;
  BuildContainer(dir, R"(
c = Container(512)
n = 10000
per = 300
first = -(-n // per)
for i in range(n):
    rec = index_record(i // per, i * 10, 10, 0, 1 if i % per == 0 else 0)
    c.index(first + i, [[rec]], link=(first + 1 + i if i + 1 < n else NO_BLOCK))
img = c.image(n * 10, first, 1)
)",
                 &img);
  IndexLoadEnv env(dir, img);
  ASSERT_TRUE(RunOnSmallStack(1 << 20, [&] { env.Load(); }));

  FileSegment* seg = env.file->segment;
  ASSERT_NE(seg, nullptr) << ::testing::PrintToString(env.Messages());
  EXPECT_EQ(seg->IndexLoaded, 1u);
  EXPECT_EQ(seg->IndexBlocks.size(), 10000u);
  EXPECT_EQ(seg->LogList.GetLogCount(), 10000u);
  EXPECT_EQ(env.file->m_FileSize, 100000);
  EXPECT_EQ(env.req->RefCount, 1u);
}

// A group cut by the end of its block is not applied there; it comes whole in
// the next block.
TEST_F(IndexChainTest, CutGroupsAreTakenFromTheNextBlock) {
  std::vector<u8> img;
  const std::string printed = BuildContainer(dir, R"(
import random, zlib
random.seed(5)
g1 = [index_record(0, 0, 10, 0, 1)] + [index_record(3, random.randrange(1 << 30) * 16, 1 + random.randrange(400), 0, 1 if k == 0 else 0) for k in range(20)]
g2 = []
def rec2():
    b = 1 + random.randrange(2)
    first = all(int.from_bytes(r[:4], 'little') != b for r in g2)
    return index_record(b, random.randrange(1 << 30) * 16, 1 + random.randrange(400), 0, 1 if first else 0)
def fits(groups):
    try:
        index_block(1024, groups)
        return True
    except ValueError:
        return False
while fits([g1, g2]):
    g2.append(rec2())
# Well past the room, so that the cut stream yields fewer records than Len.
for _ in range(8):
    g2.append(rec2())
assert fits([g2])
c = Container(1024)
data, whole = index_block(1024, [g1, g2], link=5, cut_last=True)
assert whole == 1
c.put(4, data)
c.index(5, [g2])
img = c.image(0, 4, 1)
print(1 + 8 + len(zlib.compress(b''.join(g1), 6)))
)",
                                             &img);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr) << ::testing::PrintToString(env.Messages());
  EXPECT_EQ(seg->IndexLoaded, 1u);
  EXPECT_EQ(seg->IndexBlocks, (std::set<u32>{4, 5}));
  EXPECT_GT(seg->LogList.GetLogCount(), 30u);
  EXPECT_TRUE(env.Messages().empty()) << ::testing::PrintToString(env.Messages());

  // The same cut block as the last of its chain: the write position stays at
  // the end of the group before the cut one.
  BuildContainer(dir, R"(
import random
random.seed(5)
g1 = [index_record(0, 0, 10, 0, 1)] + [index_record(3, random.randrange(1 << 30) * 16, 1 + random.randrange(400), 0, 1 if k == 0 else 0) for k in range(20)]
g2 = []
def rec2():
    b = 1 + random.randrange(2)
    first = all(int.from_bytes(r[:4], 'little') != b for r in g2)
    return index_record(b, random.randrange(1 << 30) * 16, 1 + random.randrange(400), 0, 1 if first else 0)
def fits(groups):
    try:
        index_block(1024, groups)
        return True
    except ValueError:
        return False
while fits([g1, g2]):
    g2.append(rec2())
# Well past the room, so that the cut stream yields fewer records than Len.
for _ in range(8):
    g2.append(rec2())
assert fits([g2])
c = Container(1024)
data, whole = index_block(1024, [g1, g2], cut_last=True)
c.put(4, data)
img = c.image(0, 4, 1)
)",
                 &img);
  IndexLoadEnv last(dir, img);
  seg = last.Load();
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->LogList.GetLogCount(), 21u);
  EXPECT_EQ(seg->IndexWriteBlockPos, static_cast<u32>(std::stoul(printed)));
  EXPECT_EQ(seg->IndexWriteBlockID, 0xFFFFFFFFu);
}

// Records of blocks 3, 3, 4 (each block's first one a Start record), a block
// beyond the count, block-info records and a position exactly at the limit.
TEST_F(IndexChainTest, RecordBookkeeping) {
  std::vector<u8> img;
  BuildContainer(dir, R"(
c = Container(4096)
g = [index_record(3, 0, 10, 0, 1), index_record(3, 10, 10), index_record(4, 20, 10, 0, 1),
     block_info_record(5, 0x3FFFFFF), block_info_record(6, 40000),
     index_record(10, 1536 * 2**30, 10, 0, 1)]
c.index(7, [g])
img = c.image(0, 7, 1)
)",
                 &img);
  IndexLoadEnv env(dir, img);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr) << ::testing::PrintToString(env.Messages());
  EXPECT_EQ(seg->IndexLoaded, 1u);
  EXPECT_EQ(seg->LogList.IsBlockComplete(3), 1);
  EXPECT_EQ(seg->LogList.IsBlockIndexed(3), 1);
  EXPECT_EQ(seg->LogList.IsBlockComplete(4), 1);
  EXPECT_EQ(seg->LogList.GetBlock(5).BlockLength(), 0u);
  EXPECT_EQ(seg->LogList.GetBlock(6).BlockLength(), 40000u);
  EXPECT_EQ(seg->LastIndexRewriteMaxBlockID, 11u);
  // Blocks 0-7 are on storage; 3 and 4 hold logs, 7 is the index. Block 10
  // lies beyond the container, so the count comes back to what is on storage.
  EXPECT_EQ(IdsOf(env.file->FreeBlockList), (std::vector<u32>{0, 1, 2, 5, 6}));
  EXPECT_EQ(env.file->BlockCount, 8u);
  EXPECT_EQ(env.file->m_FileSize, (i64{1536} << 30) + 10);
  const std::vector<std::string> lines = env.Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            MsgHead(1134, "LOGFS", "Error") +
                "TaskUncompressIndexBlock BlockID (6) info: IndexLen=40000 "
                "BlockComplete=0 BlockIndexed=0 BlockLength=0 UnusedLog=0 BlockLogCount=0");
}

}  // namespace
