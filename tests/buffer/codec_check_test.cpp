// Check values of the codec wrapper: CRC-32C without inversions and Adler-32
// continued from the callers' start value; the processor's CRC-32C body held
// to the table's values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZLibWrapper/Crc32c.h"
#include "ZLibWrapper/ZlibWrapper.h"

namespace {

const u8* Bytes(const char* s) { return reinterpret_cast<const u8*>(s); }
constexpr u32 kStart = 0xFFFFFFFFu;

// Entry 128 shows the table's construction: seven steps only shift 0x80 down to 1, and the eighth
// shifts that bit out and leaves the bare polynomial 0x82F63B78.
TEST(CodecCheckTest, CrcTableIsCastagnoli) {
  EXPECT_EQ(crc_c[0], 0u);
  EXPECT_EQ(crc_c[1], 0xF26B8303u);
  EXPECT_EQ(crc_c[128], 0x82F63B78u);
  // Every entry is its index through eight reflected steps.
  for (u32 n = 0; n < 256; ++n) {
    u32 c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    ASSERT_EQ(crc_c[n], c) << n;
  }
}

TEST(CodecCheckTest, CrcIsTheComplementOfStandardCrc32C) {
  struct Case {
    const char* text;
    u32 expected;
  } cases[] = {{"abc", 0xC9B4C048u}, {"123456789", 0x1CF96D7Cu}, {"", kStart}};
  for (const Case& c : cases) {
    const u32 got = ZlibWrapper::vb_oct_crc32(kStart, Bytes(c.text), std::strlen(c.text));
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // The wrapper inverts nothing on exit, so a caller who wants the standard value complements the
  // result: ~0xC9B4C048 is 0x364B3FB7.
  EXPECT_EQ(~ZlibWrapper::vb_oct_crc32(kStart, Bytes("abc"), 3), 0x364B3FB7u);
  // A zero length must hand back the start value without touching the pointer, which may then be
  // null.
  EXPECT_EQ(ZlibWrapper::vb_oct_crc32(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(CodecCheckTest, CrcChainsOverEverySplit) {
  // 77 is 9 x 8 + 5, so the whole run ends in a five-byte tail after its full groups of eight.
  std::vector<u8> data(77);
  // The multiplier is odd and there are fewer than 256 bytes, so no two are equal and a skipped or
  // swapped byte cannot pass for another.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 37 + 11);
  const u32 whole = ZlibWrapper::vb_oct_crc32(kStart, data.data(), data.size());
  // Byte at a time gives the same as the eight-byte loop.
  u32 bytewise = kStart;
  for (u8 b : data) bytewise = ZlibWrapper::vb_oct_crc32(bytewise, &b, 1);
  EXPECT_EQ(bytewise, whole);
  // Both ends are included, so an empty first piece and an empty second piece must chain as well.
  for (u32 cut = 0; cut <= data.size(); ++cut) {
    const u32 a = ZlibWrapper::vb_oct_crc32(kStart, data.data(), cut);
    ASSERT_EQ(ZlibWrapper::vb_oct_crc32(a, data.data() + cut, data.size() - cut), whole) << cut;
  }
}

std::vector<u8> RandomBuffer(size_t n, u32 seed) {
  std::mt19937 gen(seed);
  std::vector<u8> b(n);
  for (u8& c : b) c = static_cast<u8>(gen());
  return b;
}

// Every body this build and processor offer, with the table as the reference.
TEST(CodecCheckTest, EveryCrcBodyGivesTheTablesValues) {
  const bool hardware = Crc32c::HardwareAvailable();
  // The choice follows the processor; where there is no instruction the
  // table serves.
  if (!hardware) {
    EXPECT_FALSE(Crc32c::UsesHardware());
  }
  // The furthest read starts at offset 15 and runs 256 bytes, ending exactly at the buffer's end;
  // raise this size along with either loop limit.
  const std::vector<u8> data = RandomBuffer(256 + 15, 5);
  for (u32 align = 0; align < 16; ++align) {
    for (u32 len = 0; len <= 256; ++len) {
      const u8* p = data.data() + align;
      // The product wraps modulo 2^32, giving each length its own start value; length 0 keeps all
      // ones.
      const u32 start = 0xFFFFFFFFu ^ (len * 2654435761u);
      const u32 want = Crc32c::TableUpdate(start, p, len);
      ASSERT_EQ(ZlibWrapper::vb_oct_crc32(start, p, len), want) << align << " " << len;
      if (hardware) {
        ASSERT_EQ(Crc32c::HardwareUpdate(start, p, len), want) << align << " " << len;
      }
    }
  }
  // A few megabytes, at odd lengths around the lanes of the hardware body.
  const std::vector<u8> big = RandomBuffer((3u << 20) + 4099, 9);
  // Each size is used as len - 1 bytes from offset 1, so 12289 checks a run of 12288 and the full
  // size ends on the buffer's last byte.
  for (size_t len : {big.size(), size_t{12288}, size_t{12287}, size_t{12289}, size_t{768},
                     size_t{767}, size_t{13056}, size_t{(1u << 20) + 3}}) {
    const u32 want = Crc32c::TableUpdate(kStart, big.data() + 1, len - 1);
    EXPECT_EQ(ZlibWrapper::vb_oct_crc32(kStart, big.data() + 1, static_cast<u32>(len - 1)), want)
        << len;
    if (hardware) {
      EXPECT_EQ(Crc32c::HardwareUpdate(kStart, big.data() + 1, len - 1), want) << len;
    }
  }
}

TEST(CodecCheckTest, HardwareCrcKeepsTheVectorsAndChains) {
  if (!Crc32c::HardwareAvailable()) {
    EXPECT_FALSE(Crc32c::UsesHardware());
    return;
  }
  EXPECT_TRUE(Crc32c::UsesHardware());
  EXPECT_EQ(Crc32c::HardwareUpdate(kStart, Bytes("abc"), 3), 0xC9B4C048u);
  EXPECT_EQ(Crc32c::HardwareUpdate(kStart, Bytes("123456789"), 9), 0x1CF96D7Cu);
  EXPECT_EQ(Crc32c::HardwareUpdate(0x12345678u, Bytes(""), 0), 0x12345678u);
  const std::vector<u8> data = RandomBuffer(40000, 3);
  // The expected value comes from the table, so an error the hardware body repeats in both pieces
  // still shows.
  const u32 whole = Crc32c::TableUpdate(kStart, data.data(), data.size());
  for (size_t cut : {size_t{0}, size_t{1}, size_t{767}, size_t{12288}, size_t{25000}}) {
    const u32 a = Crc32c::HardwareUpdate(kStart, data.data(), cut);
    EXPECT_EQ(Crc32c::HardwareUpdate(a, data.data() + cut, data.size() - cut), whole) << cut;
  }
}

TEST(CodecCheckTest, AdlerFromAllOnesIsReducedOnTheWay) {
  const u8 none = 0;
  // Each half starts at 65535, and 65535 - 65521 = 14, so even an empty input returns the halves
  // reduced. The pointer is a real one because zlib's adler32 answers 1 for a null buffer.
  EXPECT_EQ(ZlibWrapper::vb_adler32(kStart, &none, 0), 0x000E000Eu);
  // From 14, the low sum runs 111, 209, 308 (0x134); the high sum adds these to its own 14 and
  // reaches 642 (0x282).
  EXPECT_EQ(ZlibWrapper::vb_adler32(kStart, Bytes("abc"), 3), 0x02820134u);
  // Chaining, including across zlib's 16-byte and long-run paths.
  std::string text(6000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  const u32 whole = ZlibWrapper::vb_adler32(kStart, Bytes(text.c_str()), text.size());
  for (u32 cut : {0u, 1u, 15u, 16u, 17u, 5552u, 5999u}) {
    const u32 a = ZlibWrapper::vb_adler32(kStart, Bytes(text.c_str()), cut);
    EXPECT_EQ(ZlibWrapper::vb_adler32(a, Bytes(text.c_str()) + cut, text.size() - cut), whole)
        << cut;
  }
}

TEST(CodecCheckTest, Crc32IsZlibs) {
  // Unlike vb_oct_crc32, this one starts from 0 and gives the standard check value directly, with
  // no complement by the caller.
  EXPECT_EQ(ZlibWrapper::vb_crc32(0, Bytes("123456789"), 9), 0xCBF43926u);
}

}  // namespace
