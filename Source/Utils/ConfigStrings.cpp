/*
 * Converts configuration text to numbers, booleans and token lists, and orders names without
 * regard to letter case. The 32-bit and hexadecimal conversions share one path: ReadMagnitude
 * separates the sign from a 64-bit magnitude, then the caller applies its own range limit and the
 * sign. Str2Ulonglong goes straight to strtoull instead. The Str2Int with an output checks the
 * characters before converting, because the plain conversions stop quietly at the first character
 * they cannot read. Splitting is left to tokenizer.
 */
#include "Utils/ConfigStrings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "Utils/Tokenizer.h"

namespace {

constexpr u32 kMaxU32 = 0xFFFFFFFFu;

// The upper-cased value of one name character, back as the signed byte that the
// ordering compares. toupper sees only the unsigned byte value.
int UpperSigned(char c) {
  int upper = std::toupper(static_cast<unsigned char>(c));
  // The signed cast fixes the order whatever the sign of plain char: byte 0xE9, if toupper leaves
  // it alone, compares as -23 and so before "A".
  return static_cast<signed char>(static_cast<unsigned char>(upper));
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The sign and magnitude of a number text as strtoul reads it: leading white
// space, one optional sign, then digits of the base (and for base 16 an optional
// "0x"). *read is false when no digit was read.
struct Magnitude {
  bool negative = false;
  // Set only when the digits exceed 64 bits; callers check the 32-bit limits.
  bool overflow = false;
  bool read = false;
  unsigned long long value = 0;
};

Magnitude ReadMagnitude(const char* text, int base) {
  Magnitude m;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+' || *p == '-') {
    // The sign is kept from strtoull, which would itself wrap "-1" to the largest 64-bit value and
    // make it look out of range.
    m.negative = (*p == '-');
    ++p;
  }
  // A second sign is not part of a number.
  if (*p == '+' || *p == '-' || std::isspace(static_cast<unsigned char>(*p))) return m;
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an earlier ERANGE would be taken for
  // this call's.
  errno = 0;
  m.value = std::strtoull(p, &end, base);
  m.overflow = (errno == ERANGE);
  m.read = (end != p);
  return m;
}

// strtoul as a 32-bit C library gives it.
u32 StrToU32(const char* text, int base) {
  Magnitude m = ReadMagnitude(text, base);
  if (!m.read) return 0;
  // Tested before the sign is applied: a magnitude beyond 32 bits gives the maximum even after a
  // minus, while "-1" passes and wraps to 0xFFFFFFFF below.
  if (m.overflow || m.value > kMaxU32) return kMaxU32;
  u32 v = static_cast<u32>(m.value);
  return m.negative ? 0u - v : v;
}

// strtol as a 32-bit C library gives it.
int StrToI32(const char* text) {
  Magnitude m = ReadMagnitude(text, 10);
  if (!m.read) return 0;
  if (m.negative) {
    // The negative side reaches one further: 2147483648 passes, and subtracting in 64 bits gives
    // INT_MIN without overflow.
    if (m.overflow || m.value > static_cast<unsigned long long>(INT_MAX) + 1) return INT_MIN;
    return static_cast<int>(0ll - static_cast<long long>(m.value));
  }
  if (m.overflow || m.value > static_cast<unsigned long long>(INT_MAX)) return INT_MAX;
  return static_cast<int>(m.value);
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool StlIniCompareStringNoCase::operator()(const std::string& a, const std::string& b) const {
  // Names that differ only in case give false in both directions, which is how std::map sees
  // "Port" and "PORT" as one key.
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    int ca = UpperSigned(a[i]);
    int cb = UpperSigned(b[i]);
    if (ca != cb) return ca < cb;
  }
  // Equal over the shorter length: the longer one comes first.
  return a.size() > b.size();
}

bool Str2Bool(const char* text, int* error) {
  if (error) *error = 0;
  if (text) {
    // Only the beginning counts, so "10" and "yellow" are true and "none" is false. "on" matches
    // nothing and returns false, told apart from a real false by *error alone.
    if (StartsWithNoCase(text, "Y") || StartsWithNoCase(text, "1") ||
        StartsWithNoCase(text, "TRUE"))
      return true;
    if (StartsWithNoCase(text, "N") || StartsWithNoCase(text, "0") ||
        StartsWithNoCase(text, "FALSE"))
      return false;
  }
  if (error) *error = -1;
  return false;
}

u32 Str2Hex(const char* text) {
  Magnitude m = ReadMagnitude(text ? text : "", 16);
  if (!m.read) {
    std::printf("Error: Convert to HEX failed in sscanf()\n");
    return kMaxU32;
  }
  if (m.overflow || m.value > kMaxU32) return kMaxU32;
  u32 v = static_cast<u32>(m.value);
  return m.negative ? 0u - v : v;
}

u64 Str2LongHex(const char* text) {
  Magnitude m = ReadMagnitude(text ? text : "", 16);
  if (!m.read) {
    std::printf("Error: Convert to HEX failed in sscanf()\n");
    return ULLONG_MAX;
  }
  if (m.overflow) return ULLONG_MAX;
  return m.negative ? 0ull - m.value : m.value;
}

// Reading stops at the first character that is no digit: "12ab" gives 12 and "ab" gives 0.
int Str2Int(std::string text) { return StrToI32(text.c_str()); }

u32 Str2Ulong(std::string text) { return StrToU32(text.c_str(), 10); }

u64 Str2Ulonglong(std::string text) {
  std::printf("\n String=%s\n ", text.c_str());
  return std::strtoull(text.c_str(), nullptr, 10);
}

bool IsHexDigitStr(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p)
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

bool IsDigitStr(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool IsDigitStr(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void StringRemoveSpaces(std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsSpace(text[begin])) ++begin;
  // Stopping at begin keeps an all-blank text from being scanned past its start. "  a b " has
  // begin 2 and end 5, leaving "a b".
  std::size_t end = text.size();
  while (end > begin && IsSpace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

int Str2Int(const std::string& text, int& out) {
  if (text == "INFINITE") {
    out = INT_MAX;
    return 0;
  }
  std::string rest = text;
  bool negative = false;
  if (!rest.empty() && rest[0] == '-') {
    negative = true;
    rest.erase(0, 1);
  }
  u32 magnitude;
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
      IsHexDigitStr(rest.c_str() + 2)) {
    // Hexadecimal keeps all 32 bits, so "0xFFFFFFFF" ends as -1.
    magnitude = Str2Hex(rest.c_str());
  } else if (IsDigitStr(rest)) {
    // Decimal is clamped to INT_MAX before the sign is applied, so "-3000000000" gives
    // -2147483647.
    magnitude = rest.empty() ? 0 : static_cast<u32>(Str2Int(rest));
  } else {
    return -1;
  }
  // Negating as unsigned avoids signed overflow for a magnitude of 0x80000000.
  out = static_cast<int>(negative ? 0u - magnitude : magnitude);
  return 0;
}

std::string Int2Str(int value) { return std::to_string(value); }
std::string Ulong2Str(unsigned long value) { return std::to_string(value); }
std::string UlongLong2Str(unsigned long long value) { return std::to_string(value); }

std::string Hex2Str(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

int Str2Upper(char* text) {
  if (!text) return 0;
  int length = 0;
  for (char* p = text; *p; ++p, ++length)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return length;
}

void Str2Upper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void Str2Upper2(std::string& text) { Str2Upper(text); }

int CheckNameValidity(const char* name) {
  if (!name) return -1;
  std::size_t length = std::strlen(name);
  if (length < 1 || length > 256) return -1;
  // Plain ranges instead of isalpha keep the locale out and refuse bytes above 0x7F.
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isLetter(name[0]) && name[0] != '_') return -1;
  for (std::size_t i = 1; i < length; ++i) {
    char c = name[i];
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_') return -1;
  }
  return 0;
}

void StringRemoveComment(std::string& text) {
  if (text.empty() || text[0] == ';') return;
  // Starts at 1 so that text[i - 1] exists; the first character is already known not to be ";". An
  // escaping backslash stays: "a\;b ; c" becomes "a\;b".
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ';' && text[i - 1] != '\\') {
      text.erase(i);
      break;
    }
  }
  StringRemoveSpaces(text);
}

int StrToStrVector(const std::string& text, std::vector<std::string>& out,
                   const std::string& separators) {
  out = tokenizer(separators.empty() ? " ,\t" : separators).tokenize(text);
  return 0;
}

std::vector<std::string> StrToStrVector(const std::string& text, const std::string& separators) {
  std::vector<std::string> out;
  StrToStrVector(text, out, separators);
  return out;
}

std::vector<std::string> StrToStrVector(const std::string& text) {
  return StrToStrVector(text, std::string(" ,\t"));
}

int StrToStrList(const std::string& text, std::list<std::string>& out,
                 const std::string& separators) {
  for (std::string& token : tokenizer(separators.empty() ? " ,\t" : separators).tokenize(text))
    out.push_back(std::move(token));
  return 0;
}

int SrtListToStrVector(const std::list<std::string>& from, std::vector<std::string>& to) {
  to.assign(from.begin(), from.end());
  return 0;
}

int SrtVectorToSrtList(const std::vector<std::string>& from, std::list<std::string>& to) {
  to.assign(from.begin(), from.end());
  return 0;
}

int StrListToStr(const std::list<std::string>& from, std::string& text) {
  text.clear();
  for (const std::string& s : from) text += s + " ";
  StringRemoveSpaces(text);
  return 0;
}

int StrVectorToStr(const std::vector<std::string>& from, std::string& text) {
  // The first string joins the kept text without a blank: "a" with "b" and "c" gives "ab c".
  for (const std::string& s : from) text += s + " ";
  StringRemoveSpaces(text);
  return 0;
}
