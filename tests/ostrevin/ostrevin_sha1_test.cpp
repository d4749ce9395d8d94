// The SHA-1 digest: the self test, the standard's test messages and lengths
// around the padding boundaries, messages fed in pieces, the state Final
// leaves behind, the report texts and hashing a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Ostrevin/Files/CSHA1.h"
#include "tests/support/TestDir.h"

namespace {

std::string Report(const CSHA1& sha, unsigned char type = CSHA1::HASH_REPORT_HEX) {
  char text[100] = {};
  sha.ReportHash(text, type);
  return text;
}

// Update with the message, then Final.
void Digest(CSHA1& sha, const std::string& message) {
  sha.Update(reinterpret_cast<const uint8_t*>(message.data()),
             static_cast<uint32_t>(message.size()));
  sha.Final();
}

std::string HexDigest(const std::string& message) {
  CSHA1 sha;
  Digest(sha, message);
  return Report(sha);
}

// A message without repeating 64-byte blocks.
std::string Varied(size_t length) {
  std::string message(length, '\0');
  uint32_t x = 12345;
  for (char& c : message) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return message;
}

}  // namespace

TEST(Sha1, SelfTestPassesAndFailsOnOneChangedByte) {
  EXPECT_TRUE(CSHA1::checkSHA1());
  uint8_t input[CSHA1::kSelfTestSize];
  for (int i = 0; i < CSHA1::kSelfTestSize; ++i) input[i] = static_cast<uint8_t>(i % 256);
  EXPECT_TRUE(CSHA1::selfTestMatches(input));
  for (int at : {0, 63, 64, 255, 499}) {
    SCOPED_TRACE(at);
    input[at] ^= 1;
    EXPECT_FALSE(CSHA1::selfTestMatches(input));
    input[at] ^= 1;
  }
}

// The standard's messages, and lengths on both sides of the points where the
// padding needs a second block (55/56) and where the message fills blocks.
TEST(Sha1, KnownDigests) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "DA 39 A3 EE 5E 6B 4B 0D 32 55 BF EF 95 60 18 90 AF D8 07 09"},
      {"abc", "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84 98 3E 44 1C 3B D2 6E BA AE 4A A1 F9 51 29 E5 E5 46 70 F1"},
      {std::string(1000000, 'a'), "34 AA 97 3C D4 C4 DA A4 F6 1E EB 2B DB AD 27 31 65 34 01 6F"},
      {std::string(55, 'a'), "C1 C8 BB DC 22 79 6E 28 C0 E1 51 63 D2 08 99 B6 56 21 D6 5A"},
      {std::string(56, 'a'), "C2 DB 33 0F 60 83 85 4C 99 D4 B5 BF B6 E8 F2 9F 20 1B E6 99"},
      {std::string(63, 'a'), "03 F0 9F 5B 15 8A 7A 8C DA D9 20 BD DC 29 B8 1C 18 A5 51 F5"},
      {std::string(64, 'a'), "00 98 BA 82 4B 5C 16 42 7B D7 A1 12 2A 5A 44 2A 25 EC 64 4D"},
      {std::string(65, 'a'), "11 65 53 26 C7 08 D7 03 19 BE 26 10 E8 A5 7D 9A 5B 95 9D 3B"},
      {std::string(119, 'a'), "EE 97 10 65 AA A0 17 E0 63 2A 8C A6 C7 7B B3 BF 8B 1D FC 56"},
      {std::string(120, 'a'), "F3 4C 14 88 38 53 46 A5 57 09 BA 05 6D DD 08 28 0D D4 C6 D6"},
      {std::string(128, 'a'), "AD 5B 3F DB CB 52 67 78 C2 83 9D 2F 15 1E A7 53 99 5E 26 A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(HexDigest(c.message), c.digest);
  }
}

TEST(Sha1, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const std::string message = Varied(1000);
  const std::string whole = HexDigest(message);
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
  for (uint32_t piece = 1; piece <= 130; ++piece) {
    SCOPED_TRACE(piece);
    CSHA1 sha;
    for (uint32_t at = 0; at < message.size(); at += piece) {
      const uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(message.size()) - at);
      sha.Update(bytes + at, n);
    }
    sha.Final();
    EXPECT_EQ(Report(sha), whole);
  }
}

TEST(Sha1, FinalLeavesTheObjectUnusableUntilReset) {
  CSHA1 sha;
  Digest(sha, "abc");
  const std::string abc = Report(sha);
  sha.Final();
  const std::string second = Report(sha);
  EXPECT_NE(second, abc);
  EXPECT_NE(second, HexDigest(""));
  // Fed again without Reset, "abc" does not come out right either.
  Digest(sha, "abc");
  EXPECT_NE(Report(sha), abc);
  sha.Reset();
  Digest(sha, "abc");
  EXPECT_EQ(Report(sha), abc);
}

TEST(Sha1, ReportsAppendAndGetHashCopiesTheDigest) {
  CSHA1 sha;
  Digest(sha, "abc");
  const std::string hex = "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D";
  char text[200] = "x:";
  sha.ReportHash(text, CSHA1::HASH_REPORT_HEX);
  sha.ReportHash(text, CSHA1::HASH_REPORT_HEX);
  EXPECT_EQ(std::string(text), "x:" + hex + hex);

  EXPECT_EQ(Report(sha, CSHA1::HASH_REPORT_DECIMAL),
            "169 153 62 54 71 6 129 106 186 62 37 113 120 80 194 108 156 208 216 157");

  // An unknown type overwrites the start of the buffer, text and terminator.
  const std::string earlier = "some earlier text, longer than the error text";
  char unknown[100] = {};
  std::memcpy(unknown, earlier.c_str(), earlier.size() + 1);
  sha.ReportHash(unknown, 2);
  EXPECT_STREQ(unknown, "Error: Unknown report type!");
  EXPECT_EQ(std::string(unknown + 28), earlier.substr(28));
  sha.ReportHash(nullptr, CSHA1::HASH_REPORT_HEX);

  uint8_t hash[CSHA1::kDigestSize] = {};
  sha.GetHash(hash);
  EXPECT_EQ(hash[0], 0xA9);
  EXPECT_EQ(hash[19], 0x9D);
}

// HashFile feeds what it reads without Reset or Final: a file of 8000 and more
// bytes, fed after a prefix, gives the digest of prefix and file together.
TEST(Sha1, HashFileFeedsTheWholeFile) {
  const TestDir dir;
  const std::string contents = Varied(8000 * 2 + 77);
  TestDir::WriteFile(dir.file("data"), contents);
  CSHA1 sha;
  sha.Update(reinterpret_cast<const uint8_t*>("pre"), 3);
  ASSERT_TRUE(sha.HashFile(dir.file("data").c_str()));
  sha.Final();
  EXPECT_EQ(Report(sha), HexDigest("pre" + contents));

  CSHA1 other;
  EXPECT_FALSE(other.HashFile(nullptr));
  EXPECT_FALSE(other.HashFile(dir.file("missing").c_str()));
}
