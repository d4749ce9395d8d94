// Calcs: the number formatting and parsing that the statistics use. Static,
// stateless, callable from any thread.
#pragma once

#include <cstdint>

#include <wx/string.h>

class Calcs {
 public:
  // n in the largest unit it reaches, rounded to the nearest whole number with
  // halves going up: "1023 B", "1 KB", "1024 KB", "1 MB"; from 1 GiB on the
  // whole megabytes divided by 1024, "%0.2f GB".
  static wxString scaleBytes(uint64_t n);

  // part / whole * 100 rounded to the nearest int; 0 when whole is 0. A result
  // beyond the range of int gives INT_MAX.
  static int toPercent(uint64_t part, uint64_t whole);

  // A text of at most 9 characters is one part; a longer one is its last 9
  // characters (low part) and the rest (high part), giving high * 10^9 + low.
  // Each part is read as a 32-bit C unsigned conversion reads it: leading
  // blanks skipped, one sign allowed, the leading digits taken (a value beyond
  // 32 bits gives 4,294,967,295), a negative value taken modulo 2^32; a part
  // without digits is 0. So "-1" gives 4,294,967,295 and "12abc" 12.
  static uint64_t wxStringToUnsignedLongLong(const wxString& text);

 private:
  static uint32_t readUnsigned32(const wxString& part);
};
