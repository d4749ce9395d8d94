// ConfigStrings: the text routines of the configuration reader: the key ordering
// of its tables, the number and boolean conversions its getters rely on, and the
// small string-list and number-text helpers of the same module.
//
// Nothing here keeps state or keeps what it is given. Conversions that are 32-bit
// by definition behave as the 32-bit C library does: a value too large for the
// type gives the type's largest (smallest for a negative signed) value, whatever
// the width of long here. Str2Ulonglong and the "cannot read hexadecimal" case
// of Str2Hex/Str2LongHex print on standard output, as the getters' callers expect.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "SysUtils/SysTypes.h"

// Strict ordering of section and key names: character by character after
// upper-casing, the smaller upper-cased character first; a longer string comes
// before each of its proper prefixes, so the empty string sorts last. Names that
// differ only in letter case are equivalent. Bytes above 0x7F compare as signed
// bytes (before the ASCII range).
struct StlIniCompareStringNoCase {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Boolean text: true when the upper-cased text begins with "Y", "1" or "TRUE";
// false when it begins with "N", "0" or "FALSE"; else false with *error = -1.
// *error (when given) is 0 for an accepted text.
bool Str2Bool(const char* text, int* error);

// Hexadecimal text (an optional "0x" prefix, as sscanf's %x reads it). When no
// digit can be read prints "Error: Convert to HEX failed in sscanf()" and returns
// all bits set. Str2Hex gives 0xFFFFFFFF for a value above 0xFFFFFFFF.
u32 Str2Hex(const char* text);
u64 Str2LongHex(const char* text);

// Decimal conversions (base 10). Str2Int clamps to the 32-bit range, Str2Ulong to
// 0xFFFFFFFF. Str2Ulonglong first prints "\n String=<text>\n " on standard output.
int Str2Int(std::string text);
u32 Str2Ulong(std::string text);
u64 Str2Ulonglong(std::string text);

// True when every character is a hexadecimal digit (true for an empty text).
bool IsHexDigitStr(const char* text);
// True when every character is '0' to '9' (true for an empty text).
bool IsDigitStr(const char* text);
bool IsDigitStr(const std::string& text);

// Removes white space from both ends.
void StringRemoveSpaces(std::string& text);

// Signed integer text into out: "INFINITE" gives 2147483647; a leading "-"
// negates; "0x"/"0X" with more than two characters and only hexadecimal digits
// after it is hexadecimal; otherwise only decimal digits are accepted. An empty
// text gives 0. Returns 0, or -1 for a refused text (out unchanged).
int Str2Int(const std::string& text, int& out);

std::string Int2Str(int value);                       // "%d"
std::string Ulong2Str(unsigned long value);           // "%lu"
std::string UlongLong2Str(unsigned long long value);  // "%llu"
std::string Hex2Str(unsigned value);                  // "%x"

// Upper-case in place. The C-string form returns the text's length.
int Str2Upper(char* text);
void Str2Upper(std::string& text);
void Str2Upper2(std::string& text);

// 0 when name has 1 to 256 characters, begins with a letter or '_' and goes on
// with letters, digits or '_'; else -1.
int CheckNameValidity(const char* name);

// Unless text is empty or begins with ';': cuts it at the first ';' that does not
// follow a backslash and trims white space at both ends.
void StringRemoveComment(std::string& text);

// Splits text at the separators (" ,\t" when separators is empty), ending at a
// line feed; empty tokens are dropped. The vector forms replace their output,
// StrToStrList appends. The int forms return 0.
int StrToStrVector(const std::string& text, std::vector<std::string>& out,
                   const std::string& separators);
std::vector<std::string> StrToStrVector(const std::string& text, const std::string& separators);
std::vector<std::string> StrToStrVector(const std::string& text);
int StrToStrList(const std::string& text, std::list<std::string>& out,
                 const std::string& separators);

// Replace the target's contents with copies of the source's strings; return 0.
int SrtListToStrVector(const std::list<std::string>& from, std::vector<std::string>& to);
int SrtVectorToSrtList(const std::vector<std::string>& from, std::list<std::string>& to);

// Each string followed by a blank, then white space trimmed at both ends.
// StrListToStr clears text first; StrVectorToStr appends to it. Return 0.
int StrListToStr(const std::list<std::string>& from, std::string& text);
int StrVectorToStr(const std::vector<std::string>& from, std::string& text);
