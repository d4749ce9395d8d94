// The test container builder (tools/mkcontainer.py) against the engine's format
// helpers: every container it writes is decoded here with the engine's view of
// the format, so a misreading on either side fails.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Compress/Format/CheckValueRule.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/IndexBlockLayout.h"
#include "Compress/Format/IndexGroupHeader.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Format/LogHeader.h"
#include "Compress/Format/PaddingChunkWalker.h"
#include "Compress/Format/PaddingHeader.h"
#include "tests/support/HostCommand.h"
#include "tests/support/TestDir.h"

namespace {

// Runs the Python container builder on generated data and decodes the result independently of it.
// Decode reads the header, follows the chain of index blocks and collects their records;
// WalkDataBlock then inflates single data blocks and adds their logs to the same Decoded object,
// so it needs the header that Decode has read. The tests compare records, logs and plain data with
// one another, or compare two builds that differ in one option. Damaged input is an expected case
// here: the walkers stop and note how they ended instead of failing the test.
std::string RepoRoot() {
  std::string f = __FILE__;  // <root>/tests/compress/builder_test.cpp
  for (int i = 0; i < 3; ++i) f = f.substr(0, f.rfind('/'));
  return f;
}

using Bytes = std::vector<u8>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Inflates as much of the stream as decodes, up to `want` bytes (0: all), and
// tells how many input bytes it took.
Bytes Inflate(const Bytes& in, size_t want, size_t* used = nullptr) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  // With no wanted length the output is capped at 4 MiB, and a longer stream would come back
  // shortened.
  Bytes out(want ? want : 1 << 22);
  z.next_in = const_cast<u8*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The return code is not looked at because a stream cut off by the end of its block is a normal
  // case. total_out tells how much was decoded, and callers compare that with the length they
  // expected.
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(z.total_out);
  if (used) *used = z.total_in;
  inflateEnd(&z);
  return out;
}

// The header fields as Decode reads them from their byte offsets, without going through
// FileHeaderStruct.
struct Header {
  u32 blockSize, firstIndex;
  i64 fileSize;
  u8 closed, dv;
  u16 blockLength;
};

// Decode fills the header, the records and the per-block vectors. The logs and their two counters
// stay empty until WalkDataBlock is called with the same object, and they add up over the blocks
// walked.
struct Decoded {
  Header h{};
  std::vector<IndexLog> records;
  std::vector<u32> indexChain;
  // Keyed by position in the plain file. A log cut at the end of one block is replaced when a
  // later walk finds it whole in the next block, so blocks must be walked in ascending order.
  std::map<i64, Bytes> logs;  // from walking the data blocks
  int badLogs = 0;
  int cutLogs = 0;
  // Per index block of the chain: how its groups ended, the plain bytes of
  // its first group, and those a cut last group yields.
  enum End { kNoRoom, kCut, kFailedCheck };
  std::vector<End> blockEnds;
  std::vector<Bytes> firstGroups;
  std::vector<Bytes> cutYields;
};

// The logs of one data block, by the reading rule of every log reader.
void WalkDataBlock(const Bytes& img, u32 id, const Header& h, const CheckValueRule& rule,
                   Decoded* d) {
  const u8* block = img.data() + ContainerGeometry::BlockOffset(id, h.blockSize);
  Bytes stream;
  // In padding mode the compressed stream lies in pieces within the block and must be joined
  // before it can be inflated.
  if (PaddingHeader::IsPaddingMode(h.blockLength)) {
    PaddingChunkWalker walk(block, h.blockSize, h.blockLength);
    u32 at, len;
    while (walk.Next(&at, &len)) stream.insert(stream.end(), block + at, block + at + len);
  } else {
    // Leaves out the first byte and the four bytes of the check value at the block's end: a
    // 4096-byte block gives 4091 stream bytes.
    stream.assign(block + 1, block + h.blockSize - 4);
  }
  const Bytes plain = Inflate(stream, 0);
  // The low bit of the first log header sets the version for the whole block. A header with
  // another version ends the walk, which is how bytes after the last log are told from a further
  // log.
  const u32 version = plain.size() >= 16 ? (plain[0] & 1u) : 0;
  size_t at = 0;
  while (at + LogHeader::kSize <= plain.size()) {
    const LogHeader lh = LogHeader::FromBytes(&plain[at]);
    if (lh.Version() != version) break;
    const u8* data = &plain[at + 16];
    const size_t left = plain.size() - at - 16;
    // The stream ended inside this log's data. Such a log is checked against the value in the
    // block's last four bytes, not the one in its own header, and the part that is there is kept
    // even when the check fails. A header with no data after it is not counted at all.
    if (left < lh.Len()) {
      if (left == 0) break;
      u8 count[4];
      const auto pieces = CheckValueRule::CutLogPieces(lh.Bytes(), count, data, left);
      if (!rule.Accepts(LittleEndian::Get32(block + h.blockSize - 4), pieces)) ++d->badLogs;
      d->logs[lh.Pos()] = Bytes(data, data + left);
      ++d->cutLogs;
      break;
    }
    // A whole log that fails its check ends the walk: it is not stored, and the logs after it are
    // not looked for.
    if (!rule.Accepts(lh.Crc(), CheckValueRule::LogPieces(lh.Bytes(), data, lh.Len()))) {
      ++d->badLogs;
      break;
    }
    d->logs[lh.Pos()] = Bytes(data, data + lh.Len());
    at += 16 + lh.Len();
  }
}

// crcSetting picks the check rule, 1 for CRC-32C and 0 for Adler-32. It is passed in by the
// caller, not read from the image, so a container can also be decoded under the wrong rule on
// purpose.
Decoded Decode(const Bytes& img, int crcSetting) {
  Decoded d;
  EXPECT_GE(img.size(), 512u);
  EXPECT_EQ(0, std::memcmp(img.data(), "CMP\x03", 4));
  // The header's fields end at byte 40, and the rest of the 512-byte sector must be filled with
  // 0xFF.
  for (size_t i = 41; i < 512; ++i) EXPECT_EQ(img[i], 0xFF) << i;
  Header& h = d.h;
  h.blockSize = LittleEndian::Get32(&img[20]);
  h.firstIndex = LittleEndian::Get32(&img[24]);
  h.fileSize = static_cast<i64>(LittleEndian::Get64(&img[28]));
  h.closed = img[36];
  h.blockLength = LittleEndian::Get16(&img[37]);
  h.dv = img[39];
  const CheckValueRule rule(crcSetting);
  const IndexBlockLayout layout(h.blockSize, h.blockLength);
  EXPECT_TRUE(layout.Valid());
  // The largest plain length a group may claim; a bigger one is treated as no group.
  const u32 cap = ContainerGeometry::IndexDataSize(h.blockSize);
  for (u32 id = h.firstIndex; id != IndexBlockLayout::kNoLink;) {
    d.indexChain.push_back(id);
    const u8* b = img.data() + ContainerGeometry::BlockOffset(id, h.blockSize);
    EXPECT_EQ(b[0], IndexBlockLayout::kBlockType);
    u64 pos = IndexBlockLayout::kFirstGroupPos;
    bool chainEnds = false;
    Decoded::End end = Decoded::kNoRoom;
    d.firstGroups.emplace_back();
    d.cutYields.emplace_back();
    // Ends in one of three ways: no room for another group (kNoRoom, the value set beforehand), a
    // group cut by the block's end, or a failed check.
    while (layout.GroupMayStartAt(pos)) {
      const u64 gh = layout.GroupHeaderOffset(pos);
      IndexGroupHeader g = IndexGroupHeader::FromBytes(b + gh);
      // With length 0 nothing is inflated, but the check below still runs. Zero bytes after the
      // last group therefore read as a group of length 0 with check value 0, which the rule
      // refuses, and that ends the chain.
      const u32 len = g.Len() > cap ? 0 : g.Len();
      const Bytes in(b + gh + 8, b + layout.StreamLimit());
      size_t used = 0;
      const Bytes recs = len ? Inflate(in, len, &used) : Bytes();
      // Fewer plain bytes than the group header promises means that the stream ran into the end of
      // the block.
      const bool cut = recs.size() < len;
      u8 lenBytes[4];
      LittleEndian::Put32(lenBytes, len);
      // A cut group is checked against the value stored at the block's end, since the one in its
      // header covers the full group.
      const u32 expected = cut ? LittleEndian::Get32(b + layout.EndCheckOffset()) : g.Crc();
      if (!rule.Accepts(expected,
                        CheckValueRule::GroupPieces(lenBytes, recs.data(), recs.size()))) {
        chainEnds = true;
        end = Decoded::kFailedCheck;
        break;
      }
      if (pos == IndexBlockLayout::kFirstGroupPos) d.firstGroups.back() = recs;
      // The records of a cut group are kept aside and not added to the list: the next block starts
      // with the same group in full, and they would be counted twice.
      if (cut) {
        end = Decoded::kCut;
        d.cutYields.back() = recs;
        break;
      }
      for (size_t r = 0; r + 16 <= recs.size(); r += 16)
        d.records.push_back(IndexLog::FromBytes(&recs[r]));
      // The next start follows from the compressed bytes that inflate consumed, plus the 8 bytes
      // of the group header; the layout then adjusts it.
      pos = layout.NextGroupStart(gh + 8 + used);
    }
    d.blockEnds.push_back(end);
    // Must come before the link is read: a failed check ends the chain whatever the link bytes
    // hold.
    if (chainEnds) break;
    if (layout.Padding()) {
      // In padding mode the 4-byte link is followed by zeros up to 512 bytes.
      for (u32 i = 4; i < 512; ++i) EXPECT_EQ(b[layout.LinkOffset() + i], 0);
    }
    id = LittleEndian::Get32(b + layout.LinkOffset());
    // Stops a chain that links back to itself.
    if (d.indexChain.size() > 1000) break;
  }
  return d;
}

class BuilderTest : public ::testing::Test {
 protected:
  // The seed is fixed, so equal arguments give equal data and two builds can be compared. Drawing
  // from eight letters leaves 3 bits of information per byte, which deflate can shrink; the other
  // form is random over all byte values.
  Bytes Plain(size_t n, bool compressible) {
    std::mt19937 rng(7);
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
      p[i] = compressible ? static_cast<u8>("abcdefgh"[rng() % 8]) : rng();
    return p;
  }
  // Runs the command line; returns the container (empty on failure).
  Bytes Build(const Bytes& plain, const std::string& options) {
    // The fixed names are overwritten by each build, and the builder's standard output goes to a
    // third file. A failed command returns before the container is read.
    const std::string in = dir.file("plain"), out = dir.file("container");
    TestDir::WriteFile(in, std::string(plain.begin(), plain.end()));
    const std::string cmd = "python3 " + RepoRoot() + "/tools/mkcontainer.py " + options + " " +
                            HostPath(in) + " " + HostPath(out) + " > " +
                            HostPath(dir.file("layout.json"));
    if (RunHostCommand(cmd) != 0) return {};
    return ToBytes(TestDir::ReadFile(out));
  }
  TestDir dir;
};

// One builder command line and what the decoded container must show for it; crcSetting and
// blockSize have to agree with the options text.
struct Mode {
  const char* options;
  int crcSetting;
  u32 blockSize;
  bool padding;
  bool compressible;
};

TEST_F(BuilderTest, CleanContainersDecodeWhole) {
  const Mode modes[] = {
      {"", 1, 4096, false, false},
      {"--padding", 1, 4096, true, false},
      {"--adler", 0, 4096, false, false},
      {"--padding --adler", 0, 4096, true, true},
      {"--block-size 16384 --log-size 3000", 1, 16384, false, true},
      {"--group-records 5", 1, 4096, false, false},
      {"--padding --block-size 1024 --log-size 200 --group-records 7", 1, 1024, true, false}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.options);
    const Bytes plain = Plain(30000, m.compressible);
    const Bytes img = Build(plain, m.options);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ((img.size() - 512) % m.blockSize, 0u);
    Decoded d = Decode(img, m.crcSetting);
    EXPECT_EQ(d.h.blockSize, m.blockSize);
    EXPECT_EQ(d.h.blockLength, m.padding ? 512 : 0xFFFF);
    EXPECT_EQ(d.h.closed, 1);
    EXPECT_EQ(d.h.fileSize, 30000);
    ASSERT_FALSE(d.indexChain.empty());
    // Every log record names a data block whose walk has exactly that log.
    std::map<u32, bool> dataBlocks;
    // No data block has this ID, so the first record is expected to carry the start flag.
    u32 lastStart = 0xFFFFFFFF;
    i64 covered = 0;
    for (const IndexLog& r : d.records) {
      ASSERT_EQ(r.GetKind(), IndexLog::Kind::Log);
      // The flag marks the first record of a data block: records in blocks 0, 0, 1 must have the
      // flags 1, 0, 1.
      EXPECT_EQ(r.Start(), r.BlockID() != lastStart ? 1u : 0u);
      if (r.Start()) lastStart = r.BlockID();
      // The records must join without gap or overlap: each starts where the lengths so far end.
      EXPECT_EQ(r.Pos(), covered);
      covered += r.Len();
      dataBlocks[r.BlockID()] = true;
    }
    EXPECT_EQ(covered, 30000);
    // The map gives the block IDs in ascending order, so a log cut in one block is replaced by its
    // whole copy from the next before the sizes are compared.
    for (const auto& [id, _] : dataBlocks)
      WalkDataBlock(img, id, d.h, CheckValueRule(m.crcSetting), &d);
    EXPECT_EQ(d.badLogs, 0);
    for (const IndexLog& r : d.records) {
      ASSERT_TRUE(d.logs.count(r.Pos())) << r.Pos();
      const Bytes& data = d.logs[r.Pos()];
      ASSERT_EQ(data.size(), r.Len());
      EXPECT_EQ(0, std::memcmp(data.data(), &plain[r.Pos()], r.Len()));
    }
    // Incompressible logs fill their blocks, so blocks end in cut logs.
    if (!m.compressible && m.blockSize == 4096) {
      EXPECT_GT(d.cutLogs, 0);
    }
  }
}

TEST_F(BuilderTest, CheckValuesUseTheRequestedRule) {
  const Bytes plain = Plain(3000, false);
  for (int crc : {1, 0}) {
    const Bytes img = Build(plain, crc ? "" : "--adler");
    ASSERT_FALSE(img.empty());
    Decoded d = Decode(img, crc);
    // Read under the other rule: CRC-32C readers refuse Adler-32 values.
    Decoded other = Decode(img, 1);
    if (crc) {
      EXPECT_EQ(other.records.size(), d.records.size());
    } else {
      // The very first index group fails its check under the other rule, so not one record is
      // taken.
      EXPECT_TRUE(other.records.empty());
    }
    EXPECT_FALSE(d.records.empty());
  }
}

TEST_F(BuilderTest, UncleanAndIndexlessContainers) {
  const Bytes plain = Plain(20000, false);
  Bytes img = Build(plain, "--unclean");
  ASSERT_FALSE(img.empty());
  Decoded d = Decode(img, 1);
  EXPECT_EQ(d.h.closed, 0);
  ASSERT_FALSE(d.records.empty());
  const IndexLog& last = d.records.back();
  // The index of an unclean container ends with a record about a block instead of a log, and the
  // size in its header falls short of the real one.
  EXPECT_EQ(last.GetKind(), IndexLog::Kind::BlockInfo);
  EXPECT_LT(d.h.fileSize, 20000);

  img = Build(plain, "--no-index");
  ASSERT_FALSE(img.empty());
  d = Decode(img, 1);
  EXPECT_EQ(d.h.firstIndex, 0xFFFFFFFFu);
  EXPECT_EQ(d.h.closed, 0);
  // Without an index nothing names the data blocks, so their number comes from the size of the
  // image and every one is walked.
  const u32 blocks = ContainerGeometry::DiskBlockCount(static_cast<i64>(img.size()), 4096);
  for (u32 id = 0; id < blocks; ++id) WalkDataBlock(img, id, d.h, CheckValueRule(1), &d);
  EXPECT_EQ(d.badLogs, 0);
  size_t total = 0;
  // The sum reaches exactly 20000 because a cut log and its whole copy share one position in the
  // map and count once.
  for (const auto& [pos, data] : d.logs) total += data.size();
  EXPECT_EQ(total, 20000u);
}

TEST_F(BuilderTest, DamageIsVisibleToReaders) {
  const Bytes plain = Plain(20000, false);
  Bytes img = Build(plain, "--damage index");
  ASSERT_FALSE(img.empty());
  EXPECT_TRUE(Decode(img, 1).records.empty());

  img = Build(plain, "--damage eob");
  ASSERT_FALSE(img.empty());
  Decoded d = Decode(img, 1);
  WalkDataBlock(img, 0, d.h, CheckValueRule(1), &d);
  // The damage hits the check value at the end of block 0, which only the cut log uses. The whole
  // logs before it still pass, so exactly one failure is counted.
  EXPECT_EQ(d.badLogs, 1);

  img = Build(plain, "--damage data");
  ASSERT_FALSE(img.empty());
  d = Decode(img, 1);
  WalkDataBlock(img, 0, d.h, CheckValueRule(1), &d);
  // Damaged compressed bytes may decode to wrong data, which fails a check, or stop the inflating
  // early, which leaves fewer logs. Either outcome will do.
  EXPECT_GE(d.badLogs + (d.logs.size() < 3 ? 1 : 0), 1);
}

TEST_F(BuilderTest, PartlyConvertedContainers) {
  const u32 fbs = 4096;
  // This is 21992 bytes: block 0 covers the first 4608, blocks 1 to 4 take 4096 each and block 5
  // the last 1000.
  const Bytes plain = Plain(512 + 5 * fbs + 1000, true);
  Bytes img = Build(plain, "--dv 1");
  ASSERT_FALSE(img.empty());
  Decoded d = Decode(img, 1);
  EXPECT_EQ(d.h.dv, 1);
  EXPECT_EQ(d.h.closed, 0);
  EXPECT_EQ(d.h.firstIndex, 0xFFFFFFFFu);
  EXPECT_EQ(img.size(), plain.size());
  WalkDataBlock(img, 0, d.h, CheckValueRule(1), &d);
  ASSERT_EQ(d.logs.size(), 1u);
  // Block 0 stands for 512 bytes more than a block, because the container header takes the first
  // 512 bytes of the file. The two together end at 4608, so the plain bytes after that can stay
  // where they are.
  EXPECT_EQ(d.logs[0], Bytes(plain.begin(), plain.begin() + fbs + 512));
  EXPECT_EQ(0, std::memcmp(&img[512 + fbs], &plain[512 + fbs], plain.size() - 512 - fbs));

  img = Build(plain, "--dv 3");
  ASSERT_FALSE(img.empty());
  d = Decode(img, 1);
  EXPECT_EQ(d.h.dv, 3);
  // The data takes blocks 0 to 5, so the index is appended as block 6.
  EXPECT_EQ(d.indexChain, (std::vector<u32>{6}));
  ASSERT_EQ(d.records.size(), 6u);
  EXPECT_EQ(d.records[0].TransparentLog(), 0u);
  EXPECT_EQ(d.records[0].Len(), fbs + 512);
  for (u32 i = 1; i < 6; ++i) {
    EXPECT_EQ(d.records[i].BlockID(), i);
    EXPECT_EQ(d.records[i].TransparentLog(), 1u);
    EXPECT_EQ(d.records[i].Pos(), 512 + i * fbs);
    EXPECT_EQ(d.records[i].Len(), i < 5 ? fbs : 1000u);
    // A transparent block reads as the plain bytes where they lie.
    EXPECT_EQ(0, std::memcmp(&img[512 + i * fbs], &plain[512 + i * fbs], d.records[i].Len()));
  }
}

// A chain of index blocks as the writer leaves one: every linked block is
// full or ends with a cut group whose records come whole at the start of the
// next block; only the last block ends with zero bytes after its groups.
TEST_F(BuilderTest, IndexBlocksAreFilledAsTheWriterFillsThem) {
  // Small logs give many records: 40000 bytes in logs of 64 make 625 records, or 10000 bytes of
  // index before compression, enough for more than one block.
  const struct {
    const char* options;
    u32 blockSize;
  } rows[] = {
      {"--block-size 4096 --log-size 64 --index-level 0 --group-records 100", 4096},
      {"--block-size 4096 --log-size 64 --index-level 0 --group-records 100 --padding", 4096},
      {"--block-size 2048 --log-size 100 --group-records 7", 2048}};
  // Counted over all rows, since a single row may happen to fill its blocks without a cut.
  int cuts = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    const Bytes plain = Plain(40000, true);
    const Bytes img = Build(plain, row.options);
    ASSERT_FALSE(img.empty());
    Decoded d = Decode(img, 1);
    ASSERT_GE(d.indexChain.size(), 2u);
    ASSERT_EQ(d.blockEnds.size(), d.indexChain.size());
    // The last block is left out, as it has no successor to repeat a cut group.
    for (size_t i = 0; i + 1 < d.indexChain.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NE(d.blockEnds[i], Decoded::kFailedCheck);
      if (d.blockEnds[i] == Decoded::kCut) {
        ++cuts;
        const Bytes& cut = d.cutYields[i];
        const Bytes& next = d.firstGroups[i + 1];
        ASSERT_LE(cut.size(), next.size());
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), next.begin()));
      }
    }
    // This is the expected end and no damage: the zero bytes after the last group read as a group
    // whose check fails.
    EXPECT_EQ(d.blockEnds.back(), Decoded::kFailedCheck);
    // Every log once, in order.
    i64 covered = 0;
    for (const IndexLog& r : d.records) {
      EXPECT_EQ(r.Pos(), covered);
      covered += r.Len();
    }
    EXPECT_EQ(covered, 40000);
  }
  EXPECT_GT(cuts, 0);
}

// A block built with a link and room left is filled: its groups end where no
// further group may start, so no zero bytes stand between them and the link.
TEST_F(BuilderTest, LinkedBlockOfOneSmallGroupIsFull) {
  // The script calls the builder's Container class directly to set a link by hand. It writes two
  // files, whose names end in 0 without padding and 1 with it.
  const std::string script = dir.file("linked.py");
  TestDir::WriteFile(script, "import sys\nsys.path.insert(0, '" + RepoRoot() +
                                 "/tools')\nfrom mkcontainer import *\n"
                                 "for padding in (False, True):\n"
                                 "    c = Container(4096, padding=padding)\n"
                                 "    c.index(1, [[index_record(0, 0, 10, 0, 1)]], link=2)\n"
                                 "    c.index(2, [[index_record(0, 10, 10)]])\n"
                                 "    open(sys.argv[1] + str(int(padding)), 'wb').write("
                                 "c.image(20, 1, 1, size=512 + 3 * 4096))\n");
  ASSERT_EQ(RunHostCommand("python3 " + HostPath(script) + " " + HostPath(dir.file("linked"))), 0);
  for (int padding : {0, 1}) {
    SCOPED_TRACE(padding);
    Bytes img = ToBytes(TestDir::ReadFile(dir.file("linked" + std::to_string(padding))));
    // Bytes 37 and 38 hold the block length in little-endian order: 00 02 is 512, the padding
    // layout, and FF FF means no padding. Decode derives the index layout from them.
    img[37] = padding ? 0x00 : 0xFF;
    img[38] = padding ? 0x02 : 0xFF;
    Decoded d = Decode(img, 1);
    EXPECT_EQ(d.indexChain, (std::vector<u32>{1, 2}));
    ASSERT_EQ(d.blockEnds.size(), 2u);
    EXPECT_EQ(d.blockEnds[0], Decoded::kNoRoom);
    EXPECT_EQ(d.records.size(), 2u);
  }
}

// Zero-heavy data compresses far, but no data block's plain stream grows
// beyond 17 blocks' worth, the writer's limit.
TEST_F(BuilderTest, DataBlocksKeepTheWritersPlainLimit) {
  const Bytes plain(400000, 0);
  const Bytes img = Build(plain, "--block-size 4096");
  ASSERT_FALSE(img.empty());
  Decoded d = Decode(img, 1);
  // Sums the plain stream of each data block from the index: every log adds its 16-byte header and
  // its data.
  std::map<u32, u64> length;
  for (const IndexLog& r : d.records) length[r.BlockID()] += 16 + r.Len();
  // With a single block the limit would never have been reached, and the test would show nothing.
  ASSERT_GT(length.size(), 1u);
  for (const auto& [id, plainLength] : length)
    EXPECT_LE(plainLength, ContainerGeometry::MaxBlockPlainLength(4096)) << id;
}

// Each fault option changes exactly its bytes of the container.
TEST_F(BuilderTest, FaultOptionsChangeOnlyTheirBytes) {
  const Bytes plain = Plain(30000, false);
  const std::string base = "--block-size 4096 --log-size 500";
  const Bytes clean = Build(plain, base);
  ASSERT_FALSE(clean.empty());
  const Decoded d = Decode(clean, 1);
  const u32 firstIndex = d.indexChain.front();
  const size_t indexAt = 512 + static_cast<size_t>(firstIndex) * 4096;
  // The ranges are half open. An index block starts with one type byte, then the group's 4-byte
  // length and 4-byte check value, so zeroing the group header touches bytes 1 to 8 and setting
  // the check value bytes 5 to 8. For the flip inside a log the whole of block 1 is allowed.
  const struct {
    const char* options;
    size_t from, to;  // the bytes that may change
  } rows[] = {
      {"--flip 0:100", 512 + 100, 512 + 101},
      {"--flip data-first:-1:0x01", 512 + 4095, 512 + 4096},
      {"--flip 1:log2+3:0x10", 512 + 4096, 512 + 2 * 4096},
      {"--zero-group index-first:0", indexAt + 1, indexAt + 9},
      {"--group-crc index-first:0:0x1234", indexAt + 5, indexAt + 9},
      {"--tear data-first:1000", 512 + 1000, 512 + 4096},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    const Bytes img = Build(plain, base + " " + row.options);
    ASSERT_EQ(img.size(), clean.size());
    size_t changed = 0;
    for (size_t i = 0; i < img.size(); ++i) {
      if (img[i] == clean[i]) continue;
      ++changed;
      EXPECT_TRUE(i >= row.from && i < row.to) << i;
    }
    // A fault option that did nothing would pass the range check above, so at least one byte must
    // differ.
    EXPECT_GT(changed, 0u);
  }
  // The named bytes themselves.
  EXPECT_EQ(Build(plain, base + " --flip 0:100")[612], clean[612] ^ 0xFF);
  const Bytes zeroed = Build(plain, base + " --zero-group index-first:0");
  EXPECT_EQ(Bytes(zeroed.begin() + indexAt + 1, zeroed.begin() + indexAt + 9), Bytes(8, 0));
  const Bytes crc = Build(plain, base + " --group-crc index-first:0:0x1234");
  EXPECT_EQ(LittleEndian::Get32(&crc[indexAt + 5]), 0x1234u);
  // A fault outside the container is refused.
  EXPECT_TRUE(Build(plain, base + " --flip 99:0").empty());
}

}  // namespace
