/*
 * Checks the string helpers against fixed inputs: conversions between 8-bit text, UTF-16 and
 * UTF-8, hexadecimal dumps, path and share-name parsing, 16-bit search and the running CRC-32.
 * Inputs are raw bytes, built by two small helpers, so that odd lengths, broken sequences and byte
 * order can be spelled out exactly. Outputs are filled with marker values first wherever a case
 * must show that something was or was not written. The last case alone uses the process-wide log
 * and its level, and it restores both when it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Utils/LogGroups.h"
#include "Utils/PrintLog.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "tests/support/TestDir.h"
#include "tests/support/EngineSettingsScope.h"
#include "tests/support/PrintLogScope.h"

namespace {

// Takes ints so that a row can mix character literals with values above 0x7F, which a list of char
// could not hold without narrowing.
std::vector<u8> Bytes(std::initializer_list<int> values) {
  std::vector<u8> out;
  for (int v : values) out.push_back(static_cast<u8>(v));
  return out;
}

// Puts the low byte first, so "AB" becomes 41 00 42 00. Each char makes one unit, so the text must
// be ASCII to come out as the UTF-16 of the same characters.
std::vector<u8> Wide(const std::string& text) {
  std::vector<u8> out;
  for (char c : text) {
    out.push_back(static_cast<u8>(c));
    out.push_back(0);
  }
  return out;
}

}  // namespace

// The caller passes no encoding. In these rows a zero second byte marks the name as UTF-16, and
// anything else is read as 8-bit; a length of 1 has no second byte to look at. Lengths count
// bytes, not characters.
TEST(StringUtils, Unicode2AsciiTextForm) {
  struct Case {
    std::vector<u8> name;
    u16 length;
    std::string expected;
  } cases[] = {
      {Bytes({0x41, 0x00, 0x42, 0x00}), 4, "AB"},             // UTF-16
      {Bytes({0x41, 0x42}), 2, "AB"},                         // 8-bit
      {Bytes({0x41, 0x00}), 1, "A"},                          // length 1: always 8-bit
      {Bytes({0x41, 0x42, 0x00, 0x43}), 4, "AB"},             // 8-bit stops at zero
      {Bytes({0x41, 0x00, 0x42, 0x00, 0x43}), 5, "ABC"},      // odd UTF-16: last byte alone
      {Bytes({0x41, 0x00, 0x00, 0x00, 0x43, 0x00}), 6, "A"},  // UTF-16 stops at zero unit
      {Bytes({0x41, 0x00, 0x3A, 0x04}), 4, "A:"},             // high byte dropped
      {Bytes({0x41, 0x42}), 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringUtils::Unicode2AsciiConvert(c.name.data(), c.length), c.expected);
  EXPECT_EQ(StringUtils::Unicode2AsciiConvert(nullptr, 4), "");
}

TEST(StringUtils, Unicode2AsciiBufferForm) {
  char out[8];
  auto wide = Wide("ABC");
  EXPECT_EQ(StringUtils::Unicode2AsciiConvert(wide.data(), 6, out, sizeof(out)), 1);
  EXPECT_STREQ(out, "ABC");
  // UTF-16 needs length / 2 + 1 < size.
  EXPECT_EQ(StringUtils::Unicode2AsciiConvert(wide.data(), 6, out, 4), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(StringUtils::Unicode2AsciiConvert(wide.data(), 6, out, 5), 1);
  // 8-bit needs length < size.
  const u8 narrow[] = {'x', 'y', 'z'};
  EXPECT_EQ(StringUtils::Unicode2AsciiConvert(narrow, 3, out, 3), 0);
  EXPECT_EQ(StringUtils::Unicode2AsciiConvert(narrow, 3, out, 4), 1);
  EXPECT_STREQ(out, "xyz");
  EXPECT_EQ(StringUtils::Unicode2AsciiConvert(narrow, 3, nullptr, 4), 0);
  // Puts a character there first, because the buffer must be seen to be emptied on a null source.
  out[0] = 'q';
  EXPECT_EQ(StringUtils::Unicode2AsciiConvert(nullptr, 3, out, 4), 0);
  EXPECT_STREQ(out, "");
}

TEST(StringUtils, Ascii2UnicodeWidens) {
  const u8 text[] = {'a', 'b', 0xE9};
  u8* out = nullptr;
  u16 len = 0;
  StringUtils::Ascii2UnicodeConvert(text, 3, &out, &len);
  ASSERT_NE(out, nullptr);
  // The length is in bytes and leaves out the terminating zero unit: 3 characters give 6, while
  // the comparison below covers 8 bytes.
  EXPECT_EQ(len, 6);
  const u8 expected[] = {'a', 0, 'b', 0, 0xE9, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, expected, sizeof(expected)), 0);
  // The callee allocates the array and the caller owns it, so it is released here with the array
  // form of delete.
  delete[] out;
}

TEST(StringUtils, Stream2HexAscii) {
  const u8 abz[] = {0x41, 0x42, 0x00};
  EXPECT_EQ(StringUtils::Stream2HexAsciiConvert(abz, 3, false), "414200((AB.))");
  EXPECT_EQ(StringUtils::Stream2HexAsciiConvert(nullptr, 3, false), "");
  EXPECT_EQ(StringUtils::Stream2HexAsciiConvert(abz, 0, true), "");

  std::vector<u8> forty(40, 'z');
  // With false the dump stops after 32 bytes: 64 hex digits, "((", 32 characters and "))" make
  // 100. With true the 40 bytes give 80 + 2 + 40 + 2 = 124.
  const std::string cut = StringUtils::Stream2HexAsciiConvert(forty.data(), 40, false);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "7A";
  EXPECT_EQ(cut.substr(0, 64), hex);
  EXPECT_EQ(cut.size(), 64u + 2 + 32 + 2);
  EXPECT_EQ(cut.substr(64), "((" + std::string(32, 'z') + "))");
  const std::string all = StringUtils::Stream2HexAsciiConvert(forty.data(), 40, true);
  EXPECT_EQ(all.size(), 80u + 2 + 40 + 2);

  char out[16];
  // This form writes single parentheses: 3 bytes need 6 digits, 3 characters, 2 parentheses and a
  // terminator, 12 in all. With 11 nothing is cut to fit; the call fails and empties the buffer.
  EXPECT_EQ(StringUtils::Stream2HexAsciiConvert(abz, 3, out, 12, false), 1);  // 3 * 3 + 3
  EXPECT_STREQ(out, "414200(AB.)");
  EXPECT_EQ(StringUtils::Stream2HexAsciiConvert(abz, 3, out, 11, false), 0);
  EXPECT_STREQ(out, "");
}

TEST(StringUtils, HexHelpers) {
  const u8 bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  char text[9];
  char* end = fastStringToHex(bytes, 4, text);
  EXPECT_STREQ(text, "000FA5FF");
  // The result points at the terminator, so a caller can go on writing from there.
  EXPECT_EQ(end, text + 8);
  EXPECT_EQ(fastStringToHex(bytes, 0, text), text);
  EXPECT_STREQ(text, "");
  // Reads exactly two characters, so the entry need not end in a zero.
  EXPECT_EQ(std::string(HEXMAP[0xC3].data(), 2), "C3");

  FileIDType id;
  // i * 17 repeats one digit, 0x00, 0x11 up to 0xFF, so a misplaced byte is easy to see in the
  // text.
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<u8>(i * 17);
  char out[33];
  std::memset(out, 'x', sizeof(out));
  StringUtils::FileID2Hex(&id, out, 32);
  EXPECT_EQ(out[0], 'x');  // too small: nothing written
  StringUtils::FileID2Hex(&id, out, 33);
  EXPECT_STREQ(out, "00112233445566778899AABBCCDDEEFF");
}

TEST(StringUtils, IP2Str) {
  // The highest byte is printed first: 0x0A is the leading 10.
  EXPECT_STREQ(StringUtils::IP2Str(0x0A000001), "10.0.0.1");
  EXPECT_STREQ(StringUtils::IP2Str(0xFFFFFFFF), "255.255.255.255");
  EXPECT_STREQ(StringUtils::IP2Str(0), "0.0.0.0");
}

TEST(StringUtils, ExtractShareName) {
  struct Case {
    std::string path;
    bool wide;
    u32 length;
    u32 offset;
  } cases[] = {
      {"\\\\server\\share\\", false, 5, 9},
      {"\\\\server\\share", false, 5, 9},
      {"share", false, 5, 0},
      {"a\\b", false, 1, 2},
      {"", false, 0, 0},
      {"\\\\\\", false, 0, 0},
      {"\\\\server\\share\\", true, 10, 18},  // trailing backslash not part of it
      {"share", true, 10, 0},
      {"\\\\", true, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<u8> name = c.wide ? Wide(c.path) : std::vector<u8>(c.path.begin(), c.path.end());
    // Both start at 99 so that the rows expecting 0 prove that it was written.
    u32 length = 99, offset = 99;
    // Length and offset count bytes. In "\\server\share\" the name starts after 2 + 6 + 1 = 9
    // characters and has 5; the wide form doubles both to 18 and 10.
    StringUtils::ExtractShareName(name.data(), static_cast<u32>(name.size()), &length, &offset,
                                  c.wide);
    EXPECT_EQ(length, c.length) << c.path << " wide=" << c.wide;
    EXPECT_EQ(offset, c.offset) << c.path << " wide=" << c.wide;
  }
  // A wide character whose low byte is 0x5C is not a backslash.
  const std::vector<u8> cjk = Bytes({'a', 0, 0x5C, 0x4E, 'b', 0});
  u32 length = 0, offset = 9;
  // The bytes 5C 4E are the single unit 0x4E5C. With no backslash in the text, the whole 6 bytes
  // are the name.
  StringUtils::ExtractShareName(cjk.data(), 6, &length, &offset, true);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(offset, 0u);
}

TEST(StringUtils, UsStrstrAndFileName) {
  const auto text = Wide("file:stream");
  const auto colon = Wide(":");
  // Lengths are in bytes: 11 characters are 22. The colon has index 4, hence offset 8.
  const u8* hit = StringUtils::us_strstr(text.data(), 22, colon.data(), 2);
  EXPECT_EQ(hit, text.data() + 8);
  EXPECT_EQ(StringUtils::us_strstr(text.data(), 22, colon.data(), 0), text.data());
  const auto longer = Wide("file:stream!");
  EXPECT_EQ(StringUtils::us_strstr(text.data(), 22, longer.data(), 24), nullptr);
  // Only 16-bit positions count: the pattern at an odd byte offset is not found.
  const u8 odd[] = {0x00, 0x41, 0x00, 0x00};
  const u8 pat[] = {0x41, 0x00};
  EXPECT_EQ(StringUtils::us_strstr(odd, 4, pat, 2), nullptr);

  const char* path = "dir/sub\\name.txt";
  EXPECT_STREQ(StringUtils::GetFileNameFromPath(path, 16), "name.txt");
  EXPECT_STREQ(StringUtils::GetFileNameFromPath("plain", 5), "plain");
  // A path ending in a separator has no file name, and the answer is null, not an empty string.
  EXPECT_EQ(StringUtils::GetFileNameFromPath("dir/", 4), nullptr);
  EXPECT_EQ(StringUtils::GetFileNameFromPath(nullptr, 4), nullptr);
  EXPECT_EQ(StringUtils::GetFileNameFromPath(path, 0), nullptr);
}

TEST(StringUtils, NameHashCrc32) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  // With no bytes to hash, the starting value comes back unchanged.
  EXPECT_EQ(NameHash::crc32(abc, 0, 0x1234u), 0x1234u);
  // The finished IEEE CRC-32 of "123456789" is 0xCBF43926: start all ones, invert.
  const unsigned char digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(~NameHash::crc32(digits, 9, 0xFFFFFFFFu), 0xCBF43926u);
  // Continuing over a second text equals hashing the concatenation.
  const unsigned char abcdef[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(NameHash::crc32(abcdef + 3, 3, NameHash::crc32(abcdef, 3, 0)),
            NameHash::crc32(abcdef, 6, 0));
  // No inversion: one byte from 0 is the table entry of that byte.
  const unsigned char one[] = {1};
  EXPECT_EQ(NameHash::crc32(one, 1, 0), 0x77073096u);
}

TEST(StringUtils, Utf8ToUtf16) {
  struct Case {
    std::vector<u8> text;
    u16 capacityIn;
    u16 capacityOut;
    std::vector<u16> units;  // expected output (empty: nothing written)
  } cases[] = {
      {Bytes({'a', 'b', 'c'}), 2, 2, {}},  // too small
      {Bytes({'a', 'b', 'c'}), 3, 6, {'a', 'b', 'c'}},
      {Bytes({0xC3, 0xA9}), 4, 2, {0x00E9}},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), 4, 4, {0xD83D, 0xDE00}},  // surrogate pair
      {Bytes({'a', 0xFF, 'b'}), 8, 8, {}},                        // invalid: capacity kept
      {Bytes({'a', 0xC3, 0x28}), 8, 8, {}},                       // bad continuation
      {Bytes({'a', 0xE2, 0x82}), 8, 0, {}},                       // cut short at the end
  };
  for (const Case& c : cases) {
    // 0x7777 occurs in no expected result, so finding it in out[0] shows that nothing was written
    // there.
    std::vector<u16> out(8, 0x7777);
    // Goes in as room in 16-bit units and comes back as bytes written: "abc" needs 3 and returns
    // 6. A refused text leaves it as it was, but a sequence cut short at the end sets it to 0.
    u16 capacity = c.capacityIn;
    StringUtils::UTF8ToUTF16Convert(c.text.data(), static_cast<u16>(c.text.size()), out.data(),
                                    capacity);
    EXPECT_EQ(capacity, c.capacityOut);
    for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(out[i], c.units[i]);
    if (c.units.empty()) {
      EXPECT_EQ(out[0], 0x7777);
    }
  }
}

TEST(StringUtils, Utf16ToUtf8) {
  const auto plain = Wide("ab");
  EXPECT_EQ(StringUtils::UTF16ToUTF8Convert(plain.data(), 4), "ab");
  // The units are D83D DE00, the surrogate pair for U+1F600, which takes four bytes in UTF-8.
  const auto pair = Bytes({'x', 0, 0x3D, 0xD8, 0x00, 0xDE});
  EXPECT_EQ(StringUtils::UTF16ToUTF8Convert(pair.data(), 6), "x\xF0\x9F\x98\x80");
  // A high surrogate without its partner stops the conversion: the "x" before it is kept and the
  // valid "y" after it is not reached.
  const auto lone = Bytes({'x', 0, 0x3D, 0xD8, 'y', 0});
  EXPECT_EQ(StringUtils::UTF16ToUTF8Convert(lone.data(), 6), "x");
  const auto trail = Bytes({'x', 0, 0x00, 0xDC, 0x00, 0xDC});
  EXPECT_EQ(StringUtils::UTF16ToUTF8Convert(trail.data(), 6), "x");
  EXPECT_EQ(StringUtils::UTF16ToUTF8Convert(plain.data(), 3), "a");  // half unit ignored
  EXPECT_EQ(StringUtils::UTF16ToUTF8Convert(nullptr, 4), "");
}

// Invalid UTF-8 is reported in the log when LOGFS is at level 50 or more.
TEST(StringUtils, InvalidUtf8IsLogged) {
  // The log's level and the log itself go back to what the process had when
  // the case ends.
  const EngineSettingsScope settingsAsFound;
  const PrintLogScope logBack;
  TestDir dir;
  // Must come before InitLog, which creates its file in the directory set here.
  dir.UseAsLogDir();
  ASSERT_TRUE(InitLog("strings.log"));
  gSysLog.ActivateLogGroup(LOGFS, LOG_WARNING);
  const u8 bad[] = {'a', 0xFF};
  u16 out[4];
  u16 capacity = 4;
  StringUtils::UTF8ToUTF16Convert(bad, 2, out, capacity);
  // Text may still sit in the log's buffer, so it is flushed before the file is read back.
  PrintLog.flush();
  const std::string log = TestDir::ReadFile(dir.file("strings.log"));
  EXPECT_NE(log.find("UTF8ToUTF16Convert: Invalid utf-8 string, failed to convert file name from "
                     "UTF8 to UTF16.\n"),
            std::string::npos)
      << log;
}
