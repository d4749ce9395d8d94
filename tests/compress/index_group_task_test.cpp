// The index group compression task: the bytes it lays into an index block
// (type byte, padding header, group header and check value, stream, tail)
// and where the next group starts, in both block modes and both check modes.
// The layout is asserted from the stream length the task produced, and the
// stream and check values are checked here with zlib and a CRC of the test's
// own.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Compress/File/CompressBufferThread.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Request/TaskOutputBufferSimple.h"
#include "Utils/CfgParams.h"
#include "tests/compress/log_map_fixture.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

constexpr u32 kFbs = 4096;
constexpr u32 kNoLink = 0xFFFFFFFF;

u32 Crc32c(u32 reg, const u8* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0x82F63B78u & (0u - (reg & 1u)));
  }
  return reg;
}

// The check value over the four Len bytes and the plain bytes.
u32 Check(bool crc, u32 len, const u8* data, size_t n) {
  u8 lenBytes[4];
  LittleEndian::Put32(lenBytes, len);
  if (crc) return Crc32c(Crc32c(0xFFFFFFFF, lenBytes, 4), data, n);
  const uLong a = ::adler32(0xFFFFFFFF, lenBytes, 4);
  return static_cast<u32>(::adler32(a, data, static_cast<uInt>(n)));
}

// What a zlib stream at `p` (at most `n` bytes) yields, at most `room` bytes.
std::vector<u8> Inflate(const u8* p, size_t n, size_t room) {
  std::vector<u8> out(room);
  z_stream s{};
  inflateInit2(&s, -15);
  s.next_in = const_cast<u8*>(p + 2);
  s.avail_in = static_cast<uInt>(n - 2);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(room);
  inflate(&s, Z_FINISH);
  out.resize(room - s.avail_out);
  inflateEnd(&s);
  return out;
}

// count records: regular ones compress to little, random ones hardly at all.
std::vector<u8> Records(u32 count, bool random) {
  std::vector<u8> out(16 * count);
  u32 x = 12345;
  for (u32 i = 0; i < out.size(); ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = random ? static_cast<u8>(x >> 16) : static_cast<u8>((i % 16 < 4) ? i / 16 : i % 16);
  }
  return out;
}

struct Pass {
  std::vector<u8> out;  // the block image from blockPos on
  u32 blockPos;
  u32 bufferLen;
  u32 result;
  u32 next;  // IndexWriteBlockPos afterwards
};

class IndexGroupTask : public ::testing::TestWithParam<std::tuple<bool, bool>> {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  bool Padding() const { return std::get<0>(GetParam()); }
  bool Crc() const { return std::get<1>(GetParam()); }
  u32 Tail() const { return Padding() ? 512 : 4; }
  // Bytes before the stream in a group (padding header, group header).
  u32 GroupHead() const { return Padding() ? 12 : 8; }

  void SetUp() override {
    gCfgParams.EndOfBlockCrcNotAdler = Crc() ? 1 : 0;
    f.file->header.SetFileBlockSize(kFbs);
    f.file->header.SetBlockLength(Padding() ? 512 : 0xFFFF);
    f.file->IndexDataSize = 8192;
  }

  Pass Run(const std::vector<u8>& records, u32 blockPos) {
    std::vector<u8> input = records;
    auto* out = new TaskOutputBufferSimple(0x20000, 0, 0, 0);
    std::memset(out->buffer, 0, 0x20000);
    f.req.SetTaskOutput(out);
    f.req.TaskInputBuffer = input.data();
    f.req.TaskInputBufferLen = static_cast<u32>(input.size());
    f.req.TaskCommand = CCompressBufferThread::kTaskCompressIndex;
    f.seg->IndexWriteBlockPos = blockPos;
    CCompressBufferThread::CallTask(&f.req, nullptr);
    // The verifying inflate goes back into the records, unchanged.
    EXPECT_EQ(input, records);
    Pass p{std::vector<u8>(out->buffer, out->buffer + kFbs), out->blockPos, out->bufferLen,
           f.req.TaskResult, f.seg->IndexWriteBlockPos};
    f.req.TaskInputBuffer = nullptr;
    f.req.SetTaskOutput(nullptr);
    return p;
  }

  // The group at output offset h: padding header, Len, Crc, and a stream that
  // yields the records whole.
  void ExpectWholeGroup(const Pass& p, u32 h, const std::vector<u8>& records, u32 streamLen) {
    const u8* o = p.out.data();
    if (Padding()) {
      EXPECT_EQ(LittleEndian::Get32(o + h) & 0xFFFFF, streamLen);
      EXPECT_EQ(LittleEndian::Get32(o + h) >> 20, 0u);
      h += 4;
    }
    EXPECT_EQ(LittleEndian::Get32(o + h), records.size());
    EXPECT_EQ(LittleEndian::Get32(o + h + 4),
              Check(Crc(), static_cast<u32>(records.size()), records.data(), records.size()));
    EXPECT_EQ(Inflate(o + h + 8, streamLen, records.size() + 1), records);
  }

  // The stream length of a group, learned from a pass into an empty block.
  u32 StreamLen(const std::vector<u8>& records) {
    const Pass p = Run(records, 0);
    const u32 h = 1 + (Padding() ? 4 : 0);
    return Padding() ? LittleEndian::Get32(p.out.data() + 1) & 0xFFFFF : p.bufferLen - h - 8;
  }

  LogMapFixture f;
};

INSTANTIATE_TEST_SUITE_P(Modes, IndexGroupTask,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Padding" : "Normal") +
                                  (std::get<1>(info.param) ? "Crc32c" : "Adler32");
                         });

TEST_P(IndexGroupTask, ANewBlockStartsWithItsTypeByteAndStaysOpen) {
  const std::vector<u8> records = Records(64, false);
  const u32 stream = StreamLen(records);
  const Pass p = Run(records, 0);
  EXPECT_EQ(p.out[0], 2);
  ExpectWholeGroup(p, 1, records, stream);
  const u32 used = 1 + GroupHead() + stream;
  EXPECT_EQ(p.bufferLen, Padding() ? 512u : used);
  EXPECT_EQ(p.blockPos, 0u);
  EXPECT_EQ(p.result, records.size());
  EXPECT_EQ(p.next, p.bufferLen);
}

TEST_P(IndexGroupTask, AnAppendedGroupStartsAtOutputOffsetZero) {
  const std::vector<u8> records = Records(64, false);
  const u32 stream = StreamLen(records);
  const u32 at = Padding() ? 1024 : 700;
  const Pass p = Run(records, at);
  EXPECT_EQ(p.blockPos, at);
  ExpectWholeGroup(p, 0, records, stream);
  EXPECT_EQ(p.bufferLen, Padding() ? 512u : GroupHead() + stream);
  EXPECT_EQ(p.next, at + p.bufferLen);
  EXPECT_EQ(p.result, records.size());
}

// The closing rule: a group whose end leaves no room for the tail and another
// group header closes the block; one byte (a sector in padding mode) earlier
// it stays open.
TEST_P(IndexGroupTask, TheClosingRuleClosesTheBlockAtItsThreshold) {
  const std::vector<u8> records = Records(64, false);
  const u32 stream = StreamLen(records);
  const u32 room = Padding() ? 512 : GroupHead() + stream;
  ASSERT_LE(room, 512u);
  // end + a + 12 == FileBlockSize closes; below it the block stays open.
  const u32 closing = Padding() ? 3072 : kFbs - Tail() - 12 - room;
  const u32 open = Padding() ? 2560 : closing - 1;

  const Pass stays = Run(records, open);
  EXPECT_EQ(stays.next, open + room);
  EXPECT_EQ(stays.bufferLen, room);

  const Pass closed = Run(records, closing);
  ExpectWholeGroup(closed, 0, records, stream);
  EXPECT_EQ(closed.next, 0u);
  EXPECT_EQ(closed.bufferLen, kFbs - closing);
  EXPECT_EQ(closed.result, records.size());
  EXPECT_EQ(LittleEndian::Get32(closed.out.data() + kFbs - Tail() - 4 - closing), 0u);
  EXPECT_EQ(LittleEndian::Get32(closed.out.data() + kFbs - Tail() - closing), kNoLink);
}

TEST_P(IndexGroupTask, AGroupCutByTheBlockEndClosesItWithTheCheckOfWhatItYields) {
  const std::vector<u8> records = Records(100, true);
  const u32 stream = StreamLen(records);
  const std::vector<u8> whole = Run(records, 0).out;
  const u32 at = Padding() ? 2560 : kFbs - Tail() - 4 - 8 - stream / 2;
  const u32 room = kFbs - at - GroupHead() - Tail() - 4;
  ASSERT_LT(room, stream);

  const Pass p = Run(records, at);
  EXPECT_EQ(p.result, 0u);
  EXPECT_EQ(p.next, 0u);
  EXPECT_EQ(p.bufferLen, kFbs - at);
  const u8* o = p.out.data();
  u32 h = 0;
  if (Padding()) {
    EXPECT_EQ(LittleEndian::Get32(o) & 0xFFFFF, room);
    h = 4;
  }
  EXPECT_EQ(LittleEndian::Get32(o + h), records.size());
  // The cut stream is the start of the whole one, up to the end-of-block check.
  const u32 wholeAt = 1 + GroupHead();
  EXPECT_EQ(std::memcmp(o + h + 8, whole.data() + wholeAt, room), 0);
  const std::vector<u8> yielded = Inflate(o + h + 8, room, records.size());
  ASSERT_LT(yielded.size(), records.size());
  EXPECT_EQ(LittleEndian::Get32(o + kFbs - Tail() - 4 - at),
            Check(Crc(), static_cast<u32>(records.size()), yielded.data(), yielded.size()));
  EXPECT_EQ(LittleEndian::Get32(o + kFbs - Tail() - at), kNoLink);
}

}  // namespace
