#include "Utils/StringUtils.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include <utf8cpp/utf8.h>

#include "Utils/LogGroups.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr std::array<std::array<char, 2>, 256> MakeHexMap() {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> map{};
  for (unsigned b = 0; b < 256; ++b) {
    map[b][0] = digits[b >> 4];
    map[b][1] = digits[b & 0xF];
  }
  return map;
}

constexpr std::array<u32, 256> MakeCrcTable() {
  std::array<u32, 256> table{};
  for (u32 n = 0; n < 256; ++n) {
    u32 c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[n] = c;
  }
  return table;
}

constexpr std::array<u32, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x77073096u, "IEEE 802.3 reflected table");

// Number of bytes shown by the hexadecimal dumps.
unsigned ShownBytes(unsigned length, bool all) { return (all || length < 32) ? length : 32; }

char Printable(u8 b) { return std::isprint(b) ? static_cast<char>(b) : '.'; }

bool TakenAsEightBit(const u8* name, u16 length) { return length == 1 || name[1] != 0; }

bool ConversionLogOn() { return gSysLog.GroupLevel(LOGFS) >= 50; }

}  // namespace

const std::array<std::array<char, 2>, 256> HEXMAP = MakeHexMap();

char* fastStringToHex(const unsigned char* bytes, unsigned length, char* output) {
  char* out = output;
  for (unsigned i = 0; i < length; ++i) {
    *out++ = HEXMAP[bytes[i]][0];
    *out++ = HEXMAP[bytes[i]][1];
  }
  *out = '\0';
  return out;
}

namespace NameHash {
u32 crc32(const unsigned char* bytes, int length, u32 start) {
  u32 crc = start;
  for (int i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFF];
  return crc;
}
}  // namespace NameHash

std::string StringUtils::Unicode2AsciiConvert(const u8* name, u16 length) {
  std::string out;
  if (name == nullptr || length == 0) return out;
  if (TakenAsEightBit(name, length)) {
    for (unsigned i = 0; i < length && name[i] != 0; ++i) out.push_back(static_cast<char>(name[i]));
    return out;
  }
  const unsigned units = (length + 1u) / 2u;
  for (unsigned u = 0; u < units && name[2 * u] != 0; ++u)
    out.push_back(static_cast<char>(name[2 * u]));
  return out;
}

int StringUtils::Unicode2AsciiConvert(const u8* name, u16 length, char* output, unsigned size) {
  if (output == nullptr || size == 0) return 0;
  output[0] = '\0';
  if (name == nullptr || length == 0) return 0;
  if (TakenAsEightBit(name, length)) {
    if (!(length < size)) return 0;
    std::memcpy(output, name, length);
    output[length] = '\0';
    return 1;
  }
  if (!(length / 2u + 1u < size)) return 0;
  const unsigned units = (length + 1u) / 2u;
  for (unsigned u = 0; u < units; ++u) output[u] = static_cast<char>(name[2 * u]);
  output[units] = '\0';
  return 1;
}

void StringUtils::Ascii2UnicodeConvert(const u8* text, u16 length, u8** out, u16* outLength) {
  const unsigned bytes = 2u * length + 2u;
  u8* wide = new u8[bytes];
  for (unsigned i = 0; i < length; ++i) {
    wide[2 * i] = text[i];
    wide[2 * i + 1] = 0;
  }
  wide[2u * length] = 0;
  wide[2u * length + 1] = 0;
  *out = wide;
  *outLength = static_cast<u16>(2u * length);
}

std::string StringUtils::Stream2HexAsciiConvert(const u8* bytes, unsigned length, bool all) {
  std::string out;
  if (bytes == nullptr || length == 0) return out;
  const unsigned shown = ShownBytes(length, all);
  out.reserve(3u * shown + 4u);
  for (unsigned i = 0; i < shown; ++i) out.append(HEXMAP[bytes[i]].data(), 2);
  out.append("((");
  for (unsigned i = 0; i < shown; ++i) out.push_back(Printable(bytes[i]));
  out.append("))");
  return out;
}

int StringUtils::Stream2HexAsciiConvert(const u8* bytes, unsigned length, char* output,
                                        unsigned size, bool all) {
  if (output == nullptr || size == 0) return 0;
  output[0] = '\0';
  if (bytes == nullptr || length == 0) return 0;
  const unsigned shown = ShownBytes(length, all);
  if (size < 3u * shown + 3u) return 0;
  char* out = fastStringToHex(bytes, shown, output);
  *out++ = '(';
  for (unsigned i = 0; i < shown; ++i) *out++ = Printable(bytes[i]);
  *out++ = ')';
  *out = '\0';
  return 1;
}

const char* StringUtils::FileID2Hex(const FileIDType* id, char* output, unsigned size) {
  if (id != nullptr && output != nullptr && size > 32) fastStringToHex(id->bytes, 16, output);
  return output;
}

const char* StringUtils::IP2Str(u32 address) {
  static char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

void StringUtils::ExtractShareName(const u8* name, u32 length, u32* componentLength,
                                   u32* componentOffset, bool wide) {
  TRQ_SCOPE(LOGCIFS, 1);
  const u32 unit = wide ? 2u : 1u;
  // Characters of the path; a trailing odd byte of a wide path is not one.
  u32 chars = (name == nullptr) ? 0 : length / unit;
  auto isBackslash = [&](u32 i) {
    return name[i * unit] == 0x5C && (!wide || name[i * unit + 1] == 0);
  };
  while (chars > 0 && isBackslash(chars - 1)) --chars;
  u32 start = chars;
  while (start > 0 && !isBackslash(start - 1)) --start;
  *componentOffset = (chars == 0) ? 0 : start * unit;
  *componentLength = (chars - start) * unit;
}

const u8* StringUtils::us_strstr(const u8* text, u32 textLength, const u8* pattern,
                                 u32 patternLength) {
  if (patternLength == 0) return text;
  if (text == nullptr || pattern == nullptr) return nullptr;
  for (u32 pos = 0; patternLength <= textLength && pos <= textLength - patternLength; pos += 2) {
    if (std::memcmp(text + pos, pattern, patternLength) == 0) return text + pos;
  }
  return nullptr;
}

const char* StringUtils::GetFileNameFromPath(const char* path, u32 length) {
  if (path == nullptr || length == 0) return nullptr;
  const char last = path[length - 1];
  if (last == '/' || last == '\\') return nullptr;
  u32 start = length;
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
  return path + start;
}

void StringUtils::UTF8ToUTF16Convert(const u8* text, u16 length, u16* output, u16& capacity) {
  if (text == nullptr || length == 0 || output == nullptr || capacity == 0) return;
  const u8* begin = text;
  const u8* end = text + length;

  // Validation: an error before the end of the input refuses the text; a
  // sequence that is merely cut short by the end passes here and fails below.
  const u8* bad = utf8::find_invalid(begin, end);
  if (bad != end) {
    bool truncatedAtEnd = false;
    try {
      const u8* it = bad;
      utf8::next(it, end);
    } catch (const utf8::not_enough_room&) {
      truncatedAtEnd = true;
    } catch (const utf8::exception&) {
    }
    if (!truncatedAtEnd) {
      if (ConversionLogOn())
        gSysLog.LogMsg(
            LOGFS, LOG_WARNING, 0,
            "%s: Invalid utf-8 string, failed to convert file name from UTF8 to UTF16.\n",
            "UTF8ToUTF16Convert");
      return;
    }
  }

  std::vector<u16> units;
  try {
    utf8::utf8to16(begin, end, std::back_inserter(units));
  } catch (const utf8::exception&) {
    capacity = 0;
    if (ConversionLogOn())
      gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "%s: Failed to convert file name from UTF8 to UTF16.\n",
                     "UTF8ToUTF16Convert");
    return;
  }
  if (capacity < units.size()) {
    if (ConversionLogOn())
      gSysLog.LogMsg(
          LOGFS, LOG_WARNING, 0,
          "%s: Output utf-16 string too small, failed to convert file name from UTF8 to UTF16.\n",
          "UTF8ToUTF16Convert");
    return;
  }
  if (!units.empty()) std::memcpy(output, units.data(), units.size() * sizeof(u16));
  capacity = static_cast<u16>(units.size() * 2u);
}

std::string StringUtils::UTF16ToUTF8Convert(const u8* text, u16 length) {
  std::string out;
  if (text == nullptr || length == 0) return out;
  const unsigned count = length / 2u;
  auto unitAt = [text](unsigned i) {
    return static_cast<u32>(text[2 * i] | (text[2 * i + 1] << 8));
  };
  bool failed = false;
  for (unsigned i = 0; i < count && !failed; ++i) {
    u32 cp = unitAt(i);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const u32 next = (i + 1 < count) ? unitAt(i + 1) : 0;
      if (i + 1 >= count || next < 0xDC00 || next > 0xDFFF) {
        failed = true;
        break;
      }
      cp = (cp << 10) + next + (0x10000u - (0xD800u << 10) - 0xDC00u);
      ++i;
    }
    try {
      utf8::append(cp, std::back_inserter(out));
    } catch (const utf8::exception&) {
      failed = true;
    }
  }
  if (failed && ConversionLogOn())
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "%s: Failed to convert file name from UTF16 to UTF8.\n",
                   "UTF16ToUTF8Convert");
  return out;
}
