// Index chains that fail the load, and the ones that only end it early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Utils/SysLog.h"
#include "tests/compress/index_read_fixture.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

// Builds damaged, unclean and index-less containers from short Python bodies, runs the index load
// on them and checks how the open is answered. Each case goes through BuildContainer for the bytes
// and IndexLoadEnv for a fresh file, instance, request and server. The checks then compare the
// recorded open reply, the request and file state left behind, and the text in Revert.log. All
// cases of one test share that log, so the table-driven tests empty it after each row. One table
// holds chains that must fail, the other containers that go to recovery instead.
class IndexReadFailTest : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  // The log directory has to be set before InitLog opens the bare name Revert.log, because the
  // tests later read and empty that file under dir.
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  // Holds the log as well as the builder's script and image, which BuildContainer writes under
  // fixed names, so each build replaces the one before.
  TestDir dir;
};

// Matches the part anywhere in a line, so a row may give only the beginning of a message, such as
// one ending in "BlockPos=" where the offset is left open. No lines at all gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Every row passes 1 as the last argument of image, which marks the container as cleanly closed.
// That matters: the bad check value of 12345 fails the load here, while with 0 it only ends the
// chain, as the recovery test below shows.
TEST_F(IndexReadFailTest, FailingChains) {
  struct Row {
    const char* name;
    const char* body;
    // The numbers follow from the bodies. The limit is 1536 * 2^30 = 1649267441664, so one byte
    // more prints as 1649267441665. Position -5 is printed unsigned, as 2^64 - 5 =
    // 18446744073709551611. Eighteen logs of 4000 bytes with 16 more for each make 72288, above
    // the limit of 17 * 4096 = 69632.
    std::string message;  // expected numbered line (start of its text)
    // True where the failed load must leave the file size equal to the container's own byte count;
    // false leaves the size unchecked.
    bool diskSizeAsFileSize;
  } const rows[] = {
      {"link beyond the file", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]], link=50)
img = c.image(10, 1, 1)
)",
       MsgHead(1106, "LOGFS", "Error") + "Index block out of file ScanIndexBlockID=50", false},
      {"loop back to an earlier index block", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]], link=2)
c.index(2, [[index_record(0, 10, 10)]], link=1)
img = c.image(20, 1, 1)
)",
       MsgHead(1107, "LOGFS", "Error") +
           "Index block expected to be in free list ScanIndexBlockID=1",
       false},
      {"link to a block claimed as data", R"(
c = Container(4096)
c.index(2, [[index_record(1, 0, 10, 0, 1)]], link=1)
img = c.image(10, 2, 1)
)",
       MsgHead(1107, "LOGFS", "Error") +
           "Index block expected to be in free list ScanIndexBlockID=1",
       false},
      {"chain block of the wrong type", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]], link=2)
c.put(2, bytes([1]) + bytes(4095))
img = c.image(10, 1, 1)
)",
       MsgHead(1111, "LOGFS", "Error") + "Block type expected to be 'index' BlockID=2", true},
      {"restart of a block that still holds logs", R"(
c = Container(4096)
c.index(2, [[index_record(0, 0, 10, 0, 1), index_record(1, 10, 10, 0, 1),
             index_record(0, 20, 10, 0, 1)]])
img = c.image(30, 2, 1)
)",
       MsgHead(1137, "LOGFS", "Error") +
           "ResetBlock failed - Proto=CIFS ClientIP=0.0.0.0 ServerIP=0.0.0.0 "
           "FileHandle=N/A FileName=f.cmp FileNameLen=5",
       false},
      {"position one byte beyond the limit", R"(
c = Container(4096)
c.index(1, [[index_record(0, 1536 * 2**30 + 1, 10, 0, 1)]])
img = c.image(10, 1, 1)
)",
       MsgHead(1139, "LOGFS", "Error") +
           "Wrong Index position - Proto=CIFS ClientIP=0.0.0.0 "
           "ServerIP=0.0.0.0 FileHandle=N/A FileName=f.cmp FileNameLen=5 BlockID=0 "
           "Pos=1649267441665 Len=10",
       false},
      {"negative position", R"(
c = Container(4096)
c.index(1, [[index_record(0, -5, 10, 0, 1)]])
img = c.image(10, 1, 1)
)",
       MsgHead(1139, "LOGFS", "Error") +
           "Wrong Index position - Proto=CIFS ClientIP=0.0.0.0 "
           "ServerIP=0.0.0.0 FileHandle=N/A FileName=f.cmp FileNameLen=5 BlockID=0 "
           "Pos=18446744073709551611 Len=10",
       false},
      {"damaged group of a cleanly closed container", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]], link=2)
c.index(2, [[index_record(0, 10, 10)]], group_crcs={0: 12345})
img = c.image(20, 1, 1)
)",
       MsgHead(1127, "LOGFS", "Error") + "IndexGroupCrc != 0 BlockID=2 expected-crc/adler=12345",
       false},
      // A closed container's index ends only with zero bytes after the last
      // group of the chain's last block.
      {"zeroed group header in a linked block", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]], link=2)
c.index(2, [[index_record(0, 10, 10)]])
b = bytearray(c.blocks[1])
b[1:9] = bytes(8)
c.put(1, bytes(b))
img = c.image(20, 1, 1)
)",
       MsgHead(1140, "LOGFS", "Error") +
           "Damaged index group in a closed file (empty group in a linked "
           "block) BlockID=1 BlockPos=1 IndexGroupLen=0",
       false},
      {"group stored without check value", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]], group_crcs={0: 0})
img = c.image(10, 1, 1)
)",
       MsgHead(1140, "LOGFS", "Error") +
           "Damaged index group in a closed file (group without check value) "
           "BlockID=1 BlockPos=1 IndexGroupLen=16",
       false},
      {"bytes after the zero tail of the last block", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]])
b = bytearray(c.blocks[1])
b[3000] = 7
c.put(1, bytes(b))
img = c.image(10, 1, 1)
)",
       MsgHead(1140, "LOGFS", "Error") +
           "Damaged index group in a closed file (empty group followed by "
           "data) BlockID=1 BlockPos=",
       false},
      {"first record of a block without Start", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10)]])
img = c.image(10, 1, 1)
)",
       MsgHead(1141, "LOGFS", "Error") + "First index record of a block without Start - Proto=CIFS "
                                         "ClientIP=0.0.0.0 ServerIP=0.0.0.0 FileHandle=N/A "
                                         "FileName=f.cmp FileNameLen=5 BlockID=0 "
                                         "Pos=0 Len=10",
       false},
      {"plain stream longer than 17 blocks", R"(
c = Container(4096)
c.index(1, [[index_record(0, i * 4000, 4000, 0, 1 if i == 0 else 0) for i in range(18)]])
img = c.image(72000, 1, 1)
)",
       MsgHead(1440, "LOGFS", "Error") +
           "TaskUncompressIndexBlock: damaged index, block plain stream too "
           "long BlockID=0 BlockLength=72288 MaxBlockLength=69632",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<u8> img;
    BuildContainer(dir, row.body, &img);
    IndexLoadEnv env(dir, img);
    // With OP_Open as the request's own operation, the failure comes out as an open reply. The
    // storage is in its default immediate mode, so the reply is there when Load returns. The
    // returned segment is ignored, since a failed load may have released it.
    env.Load(OP_Open);
    // The open is answered once, as failed; the failed segment was released.
    ASSERT_EQ(env.server.opens.size(), 1u);
    EXPECT_EQ(env.server.opens[0].status, 0);
    EXPECT_EQ(env.file->segment, nullptr);
    // The one reference left is the environment's own, which its destructor releases. A higher
    // count would mean the load kept one.
    EXPECT_EQ(env.req->RefCount, 1u);
    EXPECT_EQ(env.req->Operation, OP_Open);
    EXPECT_TRUE(env.finst->IsSplitDisabled());
    const std::vector<std::string> lines = env.Messages();
    EXPECT_TRUE(Contains(lines, row.message)) << ::testing::PrintToString(lines);
    if (row.diskSizeAsFileSize) {
      // The size expected is that of the whole container on disk, not the 10 plain bytes given to
      // image.
      EXPECT_EQ(env.file->m_FileSize, static_cast<i64>(img.size()));
    }
    // Without this an earlier row's message could satisfy a later one: the loop row and the row
    // linking to a data block expect the very same 1107 text.
    TestDir::WriteFile(dir.file("Revert.log"), "");
  }
}

// A bad block id fails the load at every verbosity; at 50 it is described.
TEST_F(IndexReadFailTest, BadBlockIdAndIgnoredRecords) {
  // Has to come before the load, since the descriptive lines checked below depend on this level.
  gSysLog.ActivateLogGroup(LOGFS, LOG_WARNING);
  std::vector<u8> img;
  // The first record's id, 0x1FFFFFFF, is skipped even though it comes before any Start. The
  // third, 0x7FFFFFFF, is the one that fails the load.
  BuildContainer(dir, R"(
c = Container(4096)
c.index(1, [[index_record(0x1FFFFFFF, 0, 10), index_record(0, 0, 10, 0, 1),
             index_record(0x7FFFFFFF, 10, 10, 0, 1)]])
img = c.image(20, 1, 1)
)",
                 &img);
  IndexLoadEnv env(dir, img);
  env.Load(OP_Open);
  ASSERT_EQ(env.server.opens.size(), 1u);
  EXPECT_EQ(env.server.opens[0].status, 0);
  const std::string log = TestDir::ReadFile(dir.file("Revert.log"));
  // 536870911 is 0x1FFFFFFF. Three records of 16 bytes give GroupLen=48, and GroupDataOffset=16
  // already points past the first. The data size of 8192 is two blocks of 4096.
  EXPECT_NE(log.find("TaskUncompressIndexBlock pIndexLog->(BlockID=536870911 Len=10 Pos=0 "
                     "Start=0 Version=0) m_BlockCount=2 FreeBlockList-size=2 GroupDataOffset=16 "
                     "GroupLen=48 m_IndexDataSize=8192"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("TaskUncompressIndexBlock - Bad BlockID detected pIndexLog->(BlockID=2147483647 "
               "Len=10 Pos=10 Start=-1 Version=0)"),
      std::string::npos)
      << log;
  // The bracket right after the name sets this line apart from the two above, which continue with
  // other text.
  EXPECT_NE(log.find("TaskUncompressIndexBlock ["), std::string::npos);
}

// The same damage in a container that was not closed cleanly only ends the
// chain; such a container, one without index and one whose first index block
// lies beyond its blocks go to recovery, which answers the open.
TEST_F(IndexReadFailTest, UncleanContainersGoToRecovery) {
  struct Row {
    const char* name;
    const char* body;
    // Compared for equality with the presence of the 1127 message, so false demands that the
    // message is absent.
    bool damaged;
    int status;
    // Plain size reported by a successful open, unused when status is 0. In the damaged row only
    // the first block's log, bytes 0 to 10, survives, hence 10 and not the 20 given to image; the
    // builder rows hold 256 * 100 = 25600 bytes.
    i64 size;
  } const rows[] = {
      {"damaged last group", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]], link=2)
c.index(2, [[index_record(0, 10, 10)]], group_crcs={0: 12345})
img = c.image(20, 1, 0)
)",
       true, 1, 10},
      {"builder's unclean container",
       "img, layout = build_from_plain(bytes(range(256)) * 100, unclean=True)\n", false, 1, 25600},
      {"no index", "img, layout = build_from_plain(bytes(range(256)) * 100, index=False)\n", false,
       1, 25600},
      // Nothing but an index block that is not in the chain: recovery finds
      // no log and fails the open.
      {"first index block out of range", R"(
c = Container(4096)
c.index(1, [[index_record(0, 0, 10, 0, 1)]])
img = c.image(10, 2, 1)
)",
       false, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<u8> img;
    BuildContainer(dir, row.body, &img);
    IndexLoadEnv env(dir, img);
    // The header decides the road, not a field of the row. The last row is marked closed, so it
    // takes the direct load; its first index block is given as 2 while the image ends at block 1.
    if (!env.file->header.ClosedCleanly()) {
      // The open road itself: an unclean container loads its index at open.
      env.file->OpenFile(env.req, static_cast<i64>(img.size()));
    } else {
      // A clean one is answered at once and loads its index at the first
      // read; the load is started directly here.
      env.Load(OP_Open);
    }
    ASSERT_EQ(env.server.opens.size(), 1u);
    EXPECT_EQ(env.server.opens[0].status, row.status);
    if (row.status == 1) {
      EXPECT_EQ(env.server.opens[0].size, row.size);
    }
    EXPECT_EQ(env.req->RefCount, 1u);
    const std::vector<std::string> lines = env.Messages();
    EXPECT_EQ(Contains(lines, MsgHead(1127, "LOGFS", "Error") + "IndexGroupCrc != 0"), row.damaged)
        << ::testing::PrintToString(lines);
    // The first row logs the 1127 line, which would make the following rows fail their check that
    // it is absent.
    TestDir::WriteFile(dir.file("Revert.log"), "");
  }
}

}  // namespace
