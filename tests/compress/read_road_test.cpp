// The read road end to end: containers from the test builder read back through
// CompressFile and FileSegment with a storage fake, completing inside the call
// and later.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "tests/compress/read_road_fixture.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

// Builds a container with `body` (Python over the builder's module, `plain`
// already read from the file written here) and returns its bytes.
std::vector<u8> Build(TestDir& dir, const std::vector<u8>& plain, const std::string& body) {
  TestDir::WriteFile(dir.file("plain.bin"), std::string(plain.begin(), plain.end()));
  std::vector<u8> image;
  BuildContainer(
      dir, "plain = open('" + HostPath(dir.file("plain.bin")) + "', 'rb').read()\n" + body, &image);
  return image;
}

struct PlainCase {
  const char* name;
  size_t size;
  u32 blockSize;
  u32 logSize;
  bool padding;
};

class ReadWholeFile : public ::testing::TestWithParam<PlainCase> {};

TEST_P(ReadWholeFile, EqualsThePlainFile) {
  const PlainCase c = GetParam();
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(c.size, static_cast<u32>(c.size));
  const std::vector<u8> image = Build(
      dir, plain,
      "img, lay = build_from_plain(plain, block_size=" + std::to_string(c.blockSize) +
          ", log_size=" + std::to_string(c.logSize) + (c.padding ? ", padding=True" : "") + ")\n");
  ASSERT_FALSE(image.empty());
  for (TestStorage::Mode mode : {TestStorage::Mode::Immediate, TestStorage::Mode::Deferred}) {
    ReadEnv env(dir, image, mode);
    bool failed = false;
    const std::vector<u8> got = env.ReadAll(65536, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(got.size(), plain.size());
    EXPECT_TRUE(got == plain) << c.name;
    // Odd steps across log and block edges give the same bytes.
    const DataServer::Reply r = env.Read(777, 5000);
    ASSERT_EQ(r.status, 1);
    const size_t end = std::min<size_t>(plain.size(), 777 + 5000);
    EXPECT_TRUE(std::vector<u8>(plain.begin() + std::min<size_t>(777, plain.size()),
                                plain.begin() + end) == r.data);
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ReadWholeFile,
                         ::testing::Values(PlainCase{"one block", 3000, 4096, 1024, false},
                                           PlainCase{"several blocks", 200001, 4096, 1000, false},
                                           PlainCase{"big blocks", 300007, 65536, 4096, false},
                                           PlainCase{"pages per block", 150011, 32768, 30000,
                                                     false},
                                           PlainCase{"padding", 100003, 4096, 700, true},
                                           PlainCase{"padding big", 250001, 32768, 5000, true}),
                         [](const ::testing::TestParamInfo<PlainCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// Overwritten logs and a gap between logs.
TEST(ReadRoad, OverwrittenLogsGapsAndTail) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(20000, 7);
  const std::vector<u8> image = Build(dir, plain, kOverwrittenLogsScript);
  ReadEnv env(dir, image);
  // The index's logs end at 12000: that is the file's size.
  std::vector<u8> want(12000, 0);
  std::copy(plain.begin(), plain.begin() + 3000, want.begin());
  std::copy(plain.begin() + 15000, plain.begin() + 15500, want.begin() + 1000);
  std::copy(plain.begin() + 10000, plain.begin() + 12000, want.begin() + 10000);
  bool failed = false;
  const std::vector<u8> got = env.ReadAll(4000, &failed);
  ASSERT_EQ(got.size(), want.size());
  size_t bad = 0;
  while (bad < got.size() && got[bad] == want[bad]) ++bad;
  EXPECT_EQ(bad, got.size());
  EXPECT_FALSE(failed);
  // Beyond the end: success, nothing.
  const DataServer::Reply r = env.Read(20000, 100);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.data.empty());
}

// A reply cut short by the file's end carries zeros, not what the buffer held
// before, past its length.
TEST(ReadRoad, ShortReplyHoldsZerosPastItsLength) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(100000, 9);
  const std::vector<u8> image = Build(dir, plain, R"(
img, lay = build_from_plain(plain, block_size=32768, log_size=4096)
)");
  ReadEnv env(dir, image);
  // A whole step first, so that the next reply's buffer may come from memory
  // that held plain bytes.
  ASSERT_EQ(env.Read(0, 65536).data.size(), 65536u);
  const DataServer::Reply r = env.Read(65536, 65536);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.data.size(), plain.size() - 65536);
  ASSERT_EQ(env.req->IOLen, 65536u);
  size_t nonZero = 0;
  for (u32 i = static_cast<u32>(r.data.size()); i < env.req->IOLen; ++i)
    nonZero += env.req->IOData[i] != 0;
  EXPECT_EQ(nonZero, 0u);
}

// The size limit: a read at MaxFileSizeGB GiB exactly passes, one byte beyond
// fails with status 3, and so does a read before the file's start, as the
// write entry refuses it.
TEST(ReadRoad, SizeLimit) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(5000, 3);
  ReadEnv env(dir, Build(dir, plain, "img, lay = build_from_plain(plain)\n"));
  const i64 limit = static_cast<i64>(gCfgParams.MaxFileSizeGB) << 30;
  EXPECT_EQ(env.Read(limit, 10).status, 1);
  const struct {
    i64 pos;
    u32 len;
  } refused[] = {{limit + 1, 10}, {-100, 200}, {-1, 1}, {INT64_MIN, 10}};
  for (const auto& row : refused) {
    env.req->SetStatus(0);
    const DataServer::Reply r = env.Read(row.pos, row.len);
    EXPECT_EQ(r.status, 0) << row.pos;
    EXPECT_TRUE(r.data.empty()) << row.pos;
    EXPECT_EQ(env.req->GetStatus(), 3u) << row.pos;
  }
}

// Partly converted containers: stage 1 (no index) and stage 3 (transparent logs
// in the index).
TEST(ReadRoad, PartlyConvertedContainers) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  ASSERT_TRUE(InitLog("Revert.log"));
  const std::vector<u8> plain = MakePlain(4096 * 7 + 1234, 11);
  for (int stage : {1, 3}) {
    const std::vector<u8> image =
        Build(dir, plain, "img, lay = build_converted(plain, " + std::to_string(stage) + ")\n");
    ReadEnv env(dir, image);
    env.Open();
    ASSERT_FALSE(env.server.opens.empty());
    EXPECT_EQ(env.server.opens.back().status, 1) << stage;
    bool failed = false;
    const std::vector<u8> got = env.ReadAll(65536, &failed);
    size_t bad = 0;
    while (bad < got.size() && bad < plain.size() && got[bad] == plain[bad]) ++bad;
    EXPECT_EQ(got.size(), plain.size()) << stage;
    EXPECT_EQ(bad, plain.size()) << stage;
    EXPECT_FALSE(failed);
    ASSERT_NE(env.file->segment, nullptr);
    EXPECT_FALSE(env.file->segment->noMoreTransparentBlocks());
  }
}

TEST(ReadRoad, ConvertedContainerWithImpossibleSizeFails) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(4096 * 5 + 10, 5);
  std::vector<u8> image = Build(dir, plain, "img, lay = build_converted(plain, 1)\n");
  // The header's FileSize (bytes 24..31 of the record) claims far more than
  // the container holds.
  FileHeaderStruct header;
  ASSERT_TRUE(FileHeaderStruct::FromSector(image.data(), static_cast<u32>(image.size()), &header));
  header.SetFileSize(static_cast<i64>(1) << 40);
  std::memcpy(image.data(), &header, sizeof header);
  ReadEnv env(dir, image);
  env.Open();
  const DataServer::Reply r = env.Read(0, 65536);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.data.empty());
  ASSERT_NE(env.file->segment, nullptr);
  EXPECT_LE(env.file->segment->LogList.GetBlockCount(), 1u);
}

// A transparent block that lies partly beyond the container's end fails the
// read instead of being shown with zeros.
TEST(ReadRoad, TransparentBlockBeyondContainerEndFails) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(4096 * 6 + 100, 13);
  ReadEnv env(dir, Build(dir, plain, "img, lay = build_converted(plain, 3)\n"));
  EXPECT_EQ(env.Read(0, 4096).status, 1);  // loads the index
  // Storage now ends inside block 2.
  env.file->DiskFileSize = 512 + 2 * 4096 + 100;
  const DataServer::Reply r = env.Read(512 + 2 * 4096, 4096);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(env.req->GetStatus(), 3u);
}

// Three reads of one uncached block, completions later: one storage read of
// it, all three served; when that read fails, all three fail.
TEST(ReadRoad, ThreeReadersShareOneBlockRead) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(60000, 17);
  const std::vector<u8> image =
      Build(dir, plain, "img, lay = build_from_plain(plain, block_size=16384, log_size=2000)\n");
  for (bool fail : {false, true}) {
    ReadEnv env(dir, image, TestStorage::Mode::Deferred);
    // Loads the index through a read of the last bytes.
    ASSERT_EQ(env.Read(59000, 1000).status, 1);
    TestRequest* r[3] = {env.Extra(), env.Extra(), env.Extra()};
    const size_t blocksBefore = env.storage.blocks.size();
    const size_t repliesBefore = env.server.replies.size();
    if (fail) env.storage.failBlock = static_cast<int>(blocksBefore);
    for (int i = 0; i < 3; ++i) env.file->ReadFile(r[i], 100 + i * 10, 3000);
    EXPECT_EQ(env.storage.blocks.size(), blocksBefore + 1);
    EXPECT_EQ(env.server.replies.size(), repliesBefore);
    ASSERT_NE(env.file->segment, nullptr);
    EXPECT_EQ(env.file->segment->PendingBlockRequestListMap.size(), 1u);
    env.storage.RunAll();
    EXPECT_EQ(env.storage.blocks.size(), blocksBefore + 1);
    ASSERT_EQ(env.server.replies.size(), repliesBefore + 3);
    for (int i = 0; i < 3; ++i) {
      const DataServer::Reply& rep = env.server.replies[repliesBefore + i];
      if (fail) {
        EXPECT_EQ(rep.status, 0);
        EXPECT_TRUE(rep.data.empty());
      } else {
        EXPECT_EQ(rep.status, 1);
        const size_t at = 100 + rep.req->IOPos - 100;
        EXPECT_TRUE(std::vector<u8>(plain.begin() + at, plain.begin() + at + 3000) == rep.data);
      }
    }
    EXPECT_TRUE(env.file->segment->PendingBlockRequestListMap.empty());
    EXPECT_TRUE(env.file->segment->ActiveReadList.empty());
  }
}

// A damaged data block fails the read: never zeros or garbage as data.
TEST(ReadRoad, CorruptBlockFails) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(30000, 19);
  ASSERT_TRUE(InitLog("Revert.log"));
  std::vector<u8> image = Build(dir, plain, "img, lay = build_from_plain(plain)\n");
  // Block 0's stream from its middle on is zeros: it inflates short.
  std::fill(image.begin() + 512 + 1500, image.begin() + 512 + 4096, 0);
  ReadEnv env(dir, image);
  const DataServer::Reply r = env.Read(0, 65536);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(env.req->GetStatus(), 3u);
  bool seen = false;
  for (const std::string& m : LogMessages(dir))
    if (m.find("TaskUncompressLogBlock BlockID=0 ") != std::string::npos) seen = true;
  EXPECT_TRUE(seen);
}

// A log list whose block cannot be read as it says fails at once, before any
// storage read: a block of length 0, and one longer than 255 cache pages.
TEST(ReadRoad, ImpossibleBlockLengthFailsAtOnce) {
  TestDir dir;
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(10000, 23);
  const std::vector<u8> image = Build(dir, plain, "img, lay = build_from_plain(plain)\n");
  for (u32 length : {0u, 256u * 16380u}) {
    ReadEnv env(dir, image);
    ASSERT_EQ(env.Read(9000, 100).status, 1);  // loads the index
    const u32 block = env.file->segment->LogList.Logs().begin()->second.BlockID();
    env.file->segment->LogList.GetBlock(block).SetBlockLength(length);
    FileReadCache.freeFile(env.file->segment);
    const size_t blocksBefore = env.storage.blocks.size();
    const DataServer::Reply r = env.Read(0, 100);
    EXPECT_EQ(r.status, 0) << length;
    EXPECT_EQ(env.storage.blocks.size(), blocksBefore) << length;
  }
}

// Inflate may decode a damaged stream without an error, so the logs of every
// inflated block are checked before any byte is served: a log whose check
// value does not match, a cut last log whose end-of-block check does not and
// a flipped stream byte all fail the read. Logs written under the other rule stay readable in Adler mode.
TEST(ReadRoad, InflatedLogsAreCheckedBeforeTheyAreServed) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  struct Case {
    const char* name;
    const char* build;
    int endOfBlockCrcNotAdler;
    bool fails;
    const char* message;  // a text of the failure's log line
  } const cases[] = {
      {"log check value",
       "import mkcontainer\n"
       "good = mkcontainer.log_header\n"
       "def bad(pos, n, ver, data, crc=True, present=None):\n"
       "    h = bytearray(good(pos, n, ver, data, crc))\n"
       "    if pos == 2048: h[12] ^= 1\n"
       "    return bytes(h)\n"
       "mkcontainer.log_header = bad\n"
       "img, lay = mkcontainer.build_from_plain(plain)\n",
       1, true, "ReadFile: log check value mismatch BlockID=0 BlockPos="},
      {"end of block check",
       "img, lay = build_from_plain(plain, damage='eob')\n"
       "print('cut' if lay['data_blocks'][0]['logs'][-1][2] else 'whole')\n",
       1, true, "(end of block)"},
      {"flipped stream byte",
       "img, lay = build_from_plain(plain, block_size=61440, damage='data')\n", 1, true, nullptr},
      {"adler blocks read by adler", "img, lay = build_from_plain(plain, crc=False)\n", 0, false,
       nullptr},
      {"crc blocks read by adler", "img, lay = build_from_plain(plain)\n", 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    dir.UseAsLogDir();
    ReadCacheScope cache;
    ASSERT_TRUE(InitLog("Revert.log"));
    gCfgParams.EndOfBlockCrcNotAdler = c.endOfBlockCrcNotAdler;
    const std::vector<u8> plain = MakePlain(c.fails ? 400000 : 30000, 29);
    TestDir::WriteFile(dir.file("plain.bin"), std::string(plain.begin(), plain.end()));
    std::vector<u8> image;
    const std::string printed = BuildContainer(
        dir, "plain = open('" + HostPath(dir.file("plain.bin")) + "', 'rb').read()\n" + c.build,
        &image);
    ASSERT_FALSE(image.empty());
    if (std::string(c.name) == "end of block check") {
      ASSERT_EQ(printed, "cut\n");  // the damage lies in a cut log's check
    }
    ReadEnv env(dir, image);
    bool failed = false;
    const std::vector<u8> got = env.ReadAll(65536, &failed);
    EXPECT_EQ(failed, c.fails);
    // Whatever was served equals the plain file: never damaged bytes.
    ASSERT_LE(got.size(), plain.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
    if (!c.fails) {
      EXPECT_EQ(got.size(), plain.size());
    }
    if (c.fails) {
      EXPECT_EQ(env.req->GetStatus(), 3u);
      EXPECT_TRUE(env.file->segment->PendingBlockRequestListMap.empty());
      EXPECT_TRUE(env.file->segment->ActiveReadList.empty());
    }
    if (c.message != nullptr) {
      bool seen = false;
      for (const std::string& m : LogMessages(dir))
        if (m.find(c.message) != std::string::npos) seen = true;
      EXPECT_TRUE(seen) << c.message;
    }
  }
}

}  // namespace
