// StringUtils: the engine's text conversions for names, ids, addresses and raw
// buffers shown in the log.
//
// Every operation is static and works only on its arguments, except IP2Str,
// whose result lives in one buffer shared by all callers and overwritten by the
// next call. Texts handed in are borrowed for the call only. Lengths of UTF-16
// text are in bytes unless said otherwise; UTF-16 is little-endian.
//
// Beside the class sit fastStringToHex (bytes to upper-case hexadecimal) and
// NameHash::crc32, the CRC register update used as a hash of names. It lives
// in its own namespace so that it cannot be mistaken for zlib's crc32, which
// inverts the register at both ends.
#pragma once

#include <array>
#include <string>

#include "Utils/FileIDType.h"
#include "SysUtils/SysTypes.h"

class StringUtils {
 public:
  // The 8-bit form of a name for messages. Input of length 1, or whose second
  // byte is not 0, is 8-bit text taken up to its first zero byte (at most
  // `length` bytes); other input is UTF-16LE reduced to the low byte of each
  // unit, up to the first zero byte. Empty for null or length 0.
  static std::string Unicode2AsciiConvert(const u8* name, u16 length);
  // The same into `output` (size bytes): 1 when written, 0 when the output is
  // missing or too small or there is no name (an empty text is left whenever
  // the output exists). The buffer form copies `length` bytes (8-bit) or the
  // low bytes of ceil(length / 2) units (UTF-16) without stopping at zeros.
  static int Unicode2AsciiConvert(const u8* name, u16 length, char* output, unsigned size);

  // Widens 8-bit text to UTF-16LE: *out receives a new array of 2 * length + 2
  // bytes (the last unit 0), *outLength 2 * length. The caller frees *out with
  // delete[].
  static void Ascii2UnicodeConvert(const u8* text, u16 length, u8** out, u16* outLength);

  // Upper-case hexadecimal of the bytes, then "((", one character per byte
  // (itself when printable, else '.'), then "))". Without `all` at most the
  // first 32 bytes are shown. Empty for null bytes or length 0.
  static std::string Stream2HexAsciiConvert(const u8* bytes, unsigned length, bool all);
  // The same with single parentheses into `output`; needs size >= 3 * shown + 3.
  // 1 when written, else 0 (an empty text is left whenever the output exists).
  static int Stream2HexAsciiConvert(const u8* bytes, unsigned length, char* output, unsigned size,
                                    bool all);

  // Writes the 16 id bytes as 32 upper-case hexadecimal digits and a zero when
  // the id is given and size > 32; otherwise writes nothing. Returns `output`.
  static const char* FileID2Hex(const FileIDType* id, char* output, unsigned size);

  // Dotted-decimal text of an IPv4 address in host byte order, most
  // significant byte first (0x0A000001 gives "10.0.0.1"). The text lives in a
  // shared buffer that the next call overwrites.
  static const char* IP2Str(u32 address);

  // Finds the last backslash-separated component of a path, ignoring trailing
  // backslashes. A character is one byte, or with `wide` one 16-bit unit.
  // *componentLength and *componentOffset are in bytes from the start of the
  // name; both 0 for an empty path or one made of backslashes only.
  static void ExtractShareName(const u8* name, u32 length, u32* componentLength,
                               u32* componentOffset, bool wide);

  // First 16-bit-aligned position of `pattern` in `text` (lengths in bytes),
  // or null. An empty pattern matches at the start.
  static const u8* us_strstr(const u8* text, u32 textLength, const u8* pattern, u32 patternLength);

  // The part after the last '/' or '\\'; the whole path when there is none.
  // Null for a null path, length 0 or a path ending in a separator.
  static const char* GetFileNameFromPath(const char* path, u32 length);

  // UTF-8 to UTF-16LE. `capacity` is in 16-bit units on entry; on success it
  // becomes the output length in bytes. Nothing is written, and `capacity` is
  // kept, for invalid UTF-8 or an output that is too small; a conversion error
  // (such as a sequence cut short by the end of the input) sets it to 0. Each
  // failure is logged in LOGFS at level 50 when that level is enabled. No
  // terminating zero unit is written.
  static void UTF8ToUTF16Convert(const u8* text, u16 length, u16* output, u16& capacity);
  // UTF-16LE (length in bytes) to UTF-8. A lone surrogate or a code point that
  // UTF-8 cannot hold ends the conversion (logged like the above); the text
  // converted so far is returned.
  static std::string UTF16ToUTF8Convert(const u8* text, u16 length);
};

// HEXMAP[b] holds the two upper-case hexadecimal digits of b ("00" .. "FF").
extern const std::array<std::array<char, 2>, 256> HEXMAP;

// Writes 2 * length upper-case hexadecimal digits and a terminating zero into
// `output`, which must hold 2 * length + 1 characters. Returns a pointer to
// the zero (the output itself for length 0).
char* fastStringToHex(const unsigned char* bytes, unsigned length, char* output);

namespace NameHash {
// The reflected CRC-32 register of IEEE 802.3 (polynomial 0xEDB88320) after the
// bytes, starting from `start`, with no inversion at either end. A length of
// 0 or less returns `start`.
u32 crc32(const unsigned char* bytes, int length, u32 start);
}  // namespace NameHash
