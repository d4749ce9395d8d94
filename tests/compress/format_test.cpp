// The on-disk pieces of data and index blocks, checked against byte vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Compress/Format/CheckValueRule.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Format/IndexBlockLayout.h"
#include "Compress/Format/IndexGroupHeader.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Format/LogHeader.h"
#include "Compress/Format/PaddingChunkWalker.h"
#include "Compress/Format/PaddingHeader.h"

namespace {

using Piece = CheckValueRule::Piece;

// Pieces take byte pointers and carry their length apart from the text, so the terminating zero of
// a literal is not checked.
const u8* Text(const char* s) { return reinterpret_cast<const u8*>(s); }

// The CRC is the bare register, started at 0xFFFFFFFF and without the final inversion of standard
// CRC-32C: the usual value for "123456789" is 0xE3069283, whose complement is 0x1CF96D7C. Adler-32
// starts both sums at 14, not at 1 and 0. For "abc" the low sum is 14+97+98+99 = 308 = 0x134 and
// the high sum is 14+111+209+308 = 642 = 0x282, which gives 0x02820134.
TEST(CheckValueTest, KnownValuesOfBothFunctions) {
  const Piece abc[] = {{Text("abc"), 3}};
  const Piece digits[] = {{Text("123456789"), 9}};
  const Piece nothing[] = {{Text(""), 0}};
  EXPECT_EQ(CheckValueRule::Crc32c(abc), 0xC9B4C048u);
  EXPECT_EQ(CheckValueRule::Crc32c(digits), 0x1CF96D7Cu);
  EXPECT_EQ(CheckValueRule::Crc32c(nothing), 0xFFFFFFFFu);
  EXPECT_EQ(CheckValueRule::Adler32(abc), 0x02820134u);
  EXPECT_EQ(CheckValueRule::Adler32(nothing), 0x000E000Eu);
  // A list with no pieces leaves the start value, just as one piece of length 0 does.
  EXPECT_EQ(CheckValueRule::Adler32({}), 0x000E000Eu);
  // The register runs on from piece to piece.
  const Piece split[] = {{Text("1234"), 4}, {Text(""), 0}, {Text("56789"), 5}};
  EXPECT_EQ(CheckValueRule::Crc32c(split), 0x1CF96D7Cu);
  const Piece splitAbc[] = {{Text("a"), 1}, {Text("bc"), 2}};
  EXPECT_EQ(CheckValueRule::Adler32(splitAbc), 0x02820134u);
}

// The positive settings write CRC values and accept nothing else. With 0 or -1 Adler-32 is
// written, but values of both functions are accepted.
TEST(CheckValueTest, SettingSelectsWrittenAndAcceptedValues) {
  const Piece abc[] = {{Text("abc"), 3}};
  struct Case {
    int setting;
    bool crc;
    bool acceptsCrc;
    bool acceptsAdler;
  } cases[] = {{1, true, true, false},
               {2, true, true, false},
               {0, false, true, true},
               {-1, false, true, true}};
  for (const Case& c : cases) {
    CheckValueRule rule(c.setting);
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(rule.UsesCrc(), c.crc);
    EXPECT_EQ(rule.Compute(abc), c.crc ? 0xC9B4C048u : 0x02820134u);
    EXPECT_EQ(rule.Accepts(0xC9B4C048u, abc), c.acceptsCrc);
    EXPECT_EQ(rule.Accepts(0x02820134u, abc), c.acceptsAdler);
    EXPECT_FALSE(rule.Accepts(0x12345678u, abc));
  }
}

// The bytes are little-endian: a 64-bit word with the version in bit 0 and the position above it,
// then Len at offset 8 and Crc at 12. The first word is 3, binary 11, so the version is 1 and the
// position is 3 >> 1 = 1.
TEST(LogHeaderTest, LayoutAndWidths) {
  const u8 bytes[16] = {3, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE};
  LogHeader h = LogHeader::FromBytes(bytes);
  EXPECT_EQ(h.Version(), 1u);
  EXPECT_EQ(h.Pos(), 1u);
  EXPECT_EQ(h.Len(), 16u);
  EXPECT_EQ(h.Crc(), 0xDEADBEEFu);

  LogHeader w;
  ASSERT_TRUE(w.SetVersionAndPos(0, 0x123456789ABCull));
  EXPECT_EQ(w.VersionAndPos(), 0x123456789ABCull << 1);
  // The version takes one bit, so kPosMax is 2^63 - 1 and fills the word with ones together with
  // version 1. One more would lose its top bit in the shift.
  ASSERT_TRUE(w.SetVersionAndPos(1, LogHeader::kPosMax));
  EXPECT_EQ(w.Pos(), LogHeader::kPosMax);
  EXPECT_EQ(w.VersionAndPos(), ~0ull);
  EXPECT_FALSE(w.SetVersionAndPos(0, LogHeader::kPosMax + 1));
  EXPECT_FALSE(w.SetVersionAndPos(2, 5));
  EXPECT_EQ(w.VersionAndPos(), ~0ull);  // refused values leave the header alone
}

// Both forms leave out header bytes 12-15, where the check value itself is stored.
TEST(LogHeaderTest, CheckOfEmptyAndCutLogs) {
  CheckValueRule rule(1);
  LogHeader h;
  h.SetVersionAndPos(0, 4096);
  h.SetLen(0);
  // A log of header only is checked over its 12 header bytes alone.
  const auto pieces = CheckValueRule::LogPieces(h.Bytes(), nullptr, 0);
  const Piece twelve[] = {{h.Bytes(), 12}};
  EXPECT_EQ(rule.Compute(pieces), CheckValueRule::Crc32c(twelve));

  // A cut log: bytes 0-7 as stored, the count present in place of Len, the data.
  h.SetLen(1000);
  // Len says 1000 (E8 03 00 00), but three data bytes are there, so the check runs over 8 + 4 + 3
  // = 15 bytes with 03 00 00 00 where Len stood.
  const u8 data[3] = {'x', 'y', 'z'};
  u8 count[4];
  const auto cut = CheckValueRule::CutLogPieces(h.Bytes(), count, data, 3);
  u8 flat[15];
  std::memcpy(flat, h.Bytes(), 8);
  const u8 three[4] = {3, 0, 0, 0};
  std::memcpy(flat + 8, three, 4);
  std::memcpy(flat + 12, data, 3);
  const Piece whole[] = {{flat, 15}};
  EXPECT_EQ(rule.Compute(cut), CheckValueRule::Crc32c(whole));
}

TEST(PaddingHeaderTest, LengthFieldAndRounding) {
  // Starting from all ones shows both sides of the 20-bit field: reading masks the 12 spare bits,
  // and writing clears them.
  u8 p[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(PaddingHeader::ReadLen(p), 0xFFFFFu);  // spare bits are not read
  ASSERT_TRUE(PaddingHeader::Write(p, 0x20000));
  EXPECT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{0x00, 0x00, 0x02, 0x00}));
  EXPECT_TRUE(PaddingHeader::IsValidLen(0x20000));
  EXPECT_FALSE(PaddingHeader::IsValidLen(0x20001));
  // 0x100000 needs 21 bits, so it is refused and the old length stays.
  EXPECT_FALSE(PaddingHeader::Write(p, 0x100000));
  EXPECT_EQ(PaddingHeader::ReadLen(p), 0x20000u);

  struct Case {
    u64 header;
    u32 len;
    u64 next;
  } cases[] = {{1, 100, 512},    {512, 600, 1536}, {1, 507, 512}, {1, 508, 1024},
               {512, 508, 1024}, {512, 509, 1536}, {1, 0, 512}};
  // The next header is at header + 4 + len, rounded up to a multiple of 512. A chunk that ends on
  // a boundary moves no further: 1 + 4 + 507 = 512, while a length of 508 gives 513 and so 1024.
  for (const Case& c : cases) {
    EXPECT_EQ(PaddingHeader::NextHeaderOffset(c.header, c.len, 512), c.next)
        << c.header << "+" << c.len;
  }
}

TEST(PaddingHeaderTest, ChunkWalkStopsAtInvalidHeaderAndBlockEnd) {
  std::vector<u8> block(4096, 0);
  block[0] = 1;
  PaddingHeader::Write(&block[1], 100);    // chunk at 5, next header at 512
  PaddingHeader::Write(&block[512], 600);  // chunk at 516, next at 1536
  // One more than the largest valid length still fits the 20-bit field, so it can be stored, and
  // the walker has to refuse it.
  PaddingHeader::Write(&block[1536], 0x20001);
  PaddingChunkWalker walk(block.data(), 4096, 512);
  u32 at = 0, len = 0;
  ASSERT_TRUE(walk.Next(&at, &len));
  EXPECT_EQ(at, 5u);
  EXPECT_EQ(len, 100u);
  ASSERT_TRUE(walk.Next(&at, &len));
  EXPECT_EQ(at, 516u);
  EXPECT_EQ(len, 600u);
  // Next returns false for a bad header and for the end of the block alike; InvalidHeader tells
  // the two apart.
  EXPECT_FALSE(walk.Next(&at, &len));
  EXPECT_TRUE(walk.InvalidHeader());

  // A chunk that claims more than the room is cut before the end-of-block
  // check, and the walk ends with the block.
  PaddingHeader::Write(&block[1536], 0x20000);
  PaddingChunkWalker walk2(block.data(), 4096, 512);
  ASSERT_TRUE(walk2.Next(&at, &len));
  ASSERT_TRUE(walk2.Next(&at, &len));
  ASSERT_TRUE(walk2.Next(&at, &len));
  EXPECT_EQ(at, 1540u);
  // The last 4 bytes of the block are kept for its check, so the chunk at 1540 claims 131072 bytes
  // and gets 4092 - 1540 = 2552.
  EXPECT_EQ(len, 4092u - 1540u);
  EXPECT_TRUE(walk2.LastChunkCut());
  EXPECT_FALSE(walk2.Next(&at, &len));
  EXPECT_FALSE(walk2.InvalidHeader());
}

// After the block ID comes a 64-bit word, here 0x8000000000001000: Start in bit 63, Version in bit
// 62 and a signed 62-bit position below. The last word, 0x04000200, has the length in its low 26
// bits (512) and TransparentLog in bit 26.
TEST(IndexLogTest, RecordBytesDecode) {
  const u8 bytes[16] = {0x05, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x80, 0x00, 0x02, 0x00, 0x04};
  IndexLog r = IndexLog::FromBytes(bytes);
  EXPECT_EQ(r.BlockID(), 5u);
  EXPECT_EQ(r.Pos(), 4096);
  EXPECT_EQ(r.Start(), 1u);
  EXPECT_EQ(r.Version(), 0u);
  EXPECT_EQ(r.Len(), 512u);
  EXPECT_EQ(r.TransparentLog(), 1u);
  EXPECT_EQ(r.GetKind(), IndexLog::Kind::Log);

  IndexLog built;
  ASSERT_TRUE(IndexLog::MakeLog(5, 4096, 512, 0, 1, 1, &built));
  EXPECT_EQ(0, std::memcmp(built.Bytes(), bytes, 16));

  u8 neg[16] = {};
  // This sets bit 61 of the word, the sign of the 62-bit position. Alone it gives the lowest
  // value; with all the bits below it set, the position is -1.
  neg[11] = 0x20;
  EXPECT_LT(IndexLog::FromBytes(neg).Pos(), 0);
  EXPECT_EQ(IndexLog::FromBytes(neg).Pos(), IndexLog::kPosMin);
  neg[11] = 0x3F;
  for (int i = 4; i < 11; ++i) neg[i] = 0xFF;
  EXPECT_EQ(IndexLog::FromBytes(neg).Pos(), -1);
}

// The kind is not stored in a field of its own but read from reserved positions and lengths. Block
// info uses 0x1FFFFFFFFFFFFFFE, one below the largest position, and 40000 is 0x9C40 in its length.
TEST(IndexLogTest, SpecialRecordsAndKinds) {
  const IndexLog info = IndexLog::MakeBlockInfo(7, 40000);
  const u8 expected[16] = {0x07, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0x1F, 0x40, 0x9C, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(info.Bytes(), expected, 16));
  EXPECT_EQ(info.GetKind(), IndexLog::Kind::BlockInfo);
  EXPECT_EQ(IndexLog::MakeBlockInfo(7, IndexLog::kLenFreeOrUnknown).Len(), 0x3FFFFFFu);

  const IndexLog free = IndexLog::MakeFreeBlock(9, 1, 1);
  EXPECT_EQ(free.GetKind(), IndexLog::Kind::FreeBlock);
  EXPECT_EQ(free.Pos(), IndexLog::kFreeOrHolePos);
  EXPECT_EQ(free.Version(), 1u);

  // Negative lengths are stored modulo 2^26, so -2 becomes 0x3FFFFFE and -255 becomes 0x3FFFF01.
  // -1 would be 0x3FFFFFF, the value of kLenFreeOrUnknown, and -256 would be 0x3FFFF00, which
  // already means a positive length. For the same reason 0x3FFFF01 is refused as a length: it
  // would read back as -255.
  struct HoleCase {
    i64 length;
    bool ok;
    u32 field;
  } holes[] = {{-2, true, 0x3FFFFFE},
               {-255, true, 0x3FFFF01},
               {-1, false, 0},
               {-256, false, 0},
               {0, true, 0},
               {100, true, 100},
               {0x3FFFF00, true, 0x3FFFF00},
               {0x3FFFF01, false, 0}};
  for (const HoleCase& c : holes) {
    SCOPED_TRACE(c.length);
    IndexLog h;
    EXPECT_EQ(IndexLog::MakeHole(3, c.length, 0, 0, &h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.Len(), c.field);
    EXPECT_EQ(h.GetKind(), IndexLog::Kind::Hole);
    EXPECT_EQ(IndexLog::HoleLength(h.Len()), c.length);
  }

  // A log record of length 0 marks the end of the file at its position.
  IndexLog eof;
  ASSERT_TRUE(IndexLog::MakeLog(2, 123456, 0, 0, 0, 0, &eof));
  EXPECT_EQ(eof.GetKind(), IndexLog::Kind::EndOfFile);
}

TEST(IndexLogTest, WiderValuesAreRefused) {
  IndexLog r;
  ASSERT_TRUE(IndexLog::MakeLog(1, IndexLog::kPosMax, IndexLog::kLenMax, 1, 1, 1, &r));
  EXPECT_EQ(r.Pos(), IndexLog::kPosMax);
  EXPECT_EQ(r.Len(), IndexLog::kLenMax);
  // The copy shows that a refused setter changes no bit, neither its own field nor a neighbour in
  // the same word.
  const IndexLog before = r;
  EXPECT_FALSE(r.SetPos(IndexLog::kPosMax + 1));
  EXPECT_FALSE(r.SetPos(IndexLog::kPosMin - 1));
  EXPECT_FALSE(r.SetLen(IndexLog::kLenMax + 1));
  EXPECT_FALSE(r.SetVersion(2));
  EXPECT_FALSE(r.SetStart(2));
  EXPECT_FALSE(r.SetTransparentLog(2));
  EXPECT_EQ(0, std::memcmp(r.Bytes(), before.Bytes(), 16));
  EXPECT_FALSE(IndexLog::MakeLog(1, 0, 0x4000000, 0, 0, 0, &r));
  // Bits 27-31 of the last word stay zero.
  EXPECT_EQ(r.Bytes()[15] & 0xF8, 0);
}

// The link takes the 4 bytes at the start of the tail reserve, and the end check the 4 bytes
// before it. A group may start only where its 8-byte header ends before the end check: 4079 + 8 =
// 4087 is below 4088, 4080 + 8 is not.
TEST(IndexBlockLayoutTest, TailAndGroupStartLimits) {
  IndexBlockLayout normal(4096, 0xFFFF);
  ASSERT_TRUE(normal.Valid());
  EXPECT_EQ(normal.TailReserve(), 4u);
  EXPECT_EQ(normal.EndCheckOffset(), 4088u);
  EXPECT_EQ(normal.LinkOffset(), 4092u);
  EXPECT_TRUE(normal.GroupMayStartAt(4079));
  EXPECT_FALSE(normal.GroupMayStartAt(4080));
  EXPECT_EQ(normal.GroupHeaderOffset(1), 1u);
  EXPECT_EQ(normal.NextGroupStart(530), 530u);

  // With pages of 512 a whole page is reserved, so the link is at 4096 - 512 = 3584. A 4-byte
  // padding header comes before the group header, and the next group starts on a page boundary,
  // where 1024 stays 1024.
  IndexBlockLayout padded(4096, 512);
  ASSERT_TRUE(padded.Valid());
  EXPECT_EQ(padded.TailReserve(), 512u);
  EXPECT_EQ(padded.EndCheckOffset(), 3580u);
  EXPECT_EQ(padded.LinkOffset(), 3584u);
  EXPECT_TRUE(padded.GroupMayStartAt(3571));
  EXPECT_FALSE(padded.GroupMayStartAt(3572));
  EXPECT_EQ(padded.GroupHeaderOffset(1), 5u);
  EXPECT_EQ(padded.NextGroupStart(530), 1024u);
  EXPECT_EQ(padded.NextGroupStart(200), 512u);
  EXPECT_EQ(padded.NextGroupStart(1024), 1024u);

  // The first two sizes leave no room for a group at offset 1: the end check would be at 8 and at
  // 9, and the group header alone ends at 9. The third is one byte over 0x20000.
  EXPECT_FALSE(IndexBlockLayout(16, 0xFFFF).Valid());
  EXPECT_FALSE(IndexBlockLayout(525, 512).Valid());
  EXPECT_FALSE(IndexBlockLayout(0x20001, 0).Valid());

  IndexGroupHeader g;
  g.SetLen(32);
  g.SetCrc(0x01020304);
  const u8 gb[8] = {32, 0, 0, 0, 4, 3, 2, 1};
  EXPECT_EQ(0, std::memcmp(g.Bytes(), gb, 8));
}

// Blocks start after the 512-byte container header, and a partly filled last block counts as one:
// 513 + 4096 is one full block and one byte, so 2.
TEST(ContainerGeometryTest, BlockCountsAndOffsets) {
  const u32 fbs = 4096;
  struct Case {
    i64 size;
    u32 blocks;
  } cases[] = {{0, 0},   {512, 0},       {-1, 0},        {-5000, 0},
               {513, 1}, {512 + fbs, 1}, {513 + fbs, 2}, {512 + 10 * fbs, 10}};
  for (const Case& c : cases)
    EXPECT_EQ(ContainerGeometry::DiskBlockCount(c.size, fbs), c.blocks) << c.size;
  // A block size of 0 gives no blocks instead of a division by zero.
  EXPECT_EQ(ContainerGeometry::DiskBlockCount(1 << 20, 0), 0u);
  EXPECT_EQ(ContainerGeometry::BlockOffset(3, 65536), 512 + 3 * 65536);
  EXPECT_EQ(ContainerGeometry::BlockOffset(0xFFFFFFFF, 0x20000), 512 + 0xFFFFFFFFll * 0x20000);
  // Values of a damaged header: no overflow (UBSan), the product wraps into
  // the sign only beyond any real block size.
  EXPECT_EQ(ContainerGeometry::BlockOffset(0xFFFFFFFF, 0xFFFFFFFF),
            static_cast<i64>(0xFFFFFFFE00000201ull));
  // The quotient is 2^31 and the remainder adds one block, which still fits 32 bits. Adding the
  // block size before dividing would pass INT64_MAX.
  EXPECT_EQ(ContainerGeometry::DiskBlockCount(INT64_MAX, 0xFFFFFFFF),
            static_cast<u32>((INT64_MAX - 512) / 0xFFFFFFFFll + 1));
  EXPECT_EQ(ContainerGeometry::IndexDataSize(16384), 16384u);
  EXPECT_EQ(ContainerGeometry::IndexDataSize(16383), 8192u);
}

}  // namespace
