/*
 * Turns byte counts into short texts and percentages, and decimal texts into 64-bit numbers.
 * Results that would not fit are capped before they are narrowed. Long texts are split so that
 * each part goes through the 32-bit reader.
 */
#include "Ostrevin/Files/Calcs.h"

#include <climits>

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * 1024 * 1024;

// n / unit rounded to the nearest whole number, halves up, without the
// overflow of (n + unit / 2) / unit near the top of the range.
uint64_t roundedUnits(uint64_t n, uint64_t unit) {
  return n / unit + (n % unit >= unit / 2 ? 1 : 0);
}

bool isCBlank(wxUniChar c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

wxString Calcs::scaleBytes(uint64_t n) {
  if (n < kKiB) return wxString::Format("%llu B", static_cast<unsigned long long>(n));
  // The unit is chosen before rounding, so 1,048,575 bytes gives "1024 KB", not "1 MB".
  if (n < kMiB) {
    return wxString::Format("%llu KB", static_cast<unsigned long long>(roundedUnits(n, kKiB)));
  }
  const uint64_t megabytes = roundedUnits(n, kMiB);
  if (n < kGiB) return wxString::Format("%llu MB", static_cast<unsigned long long>(megabytes));
  return wxString::Format("%0.2f GB", static_cast<double>(megabytes) / 1024);
}

int Calcs::toPercent(uint64_t part, uint64_t whole) {
  if (whole == 0) return 0;
  const double percent = static_cast<double>(part) / static_cast<double>(whole) * 100 + 0.5;
  // Tested before the cast, because converting a double beyond int's range is undefined.
  if (percent >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(percent);
}

uint64_t Calcs::wxStringToUnsignedLongLong(const wxString& text) {
  if (text.length() <= 9) return readUnsigned32(text);
  const uint64_t high = readUnsigned32(text.Left(text.length() - 9));
  const uint64_t low = readUnsigned32(text.Right(9));
  // "12345678901" splits into 12 and 345678901. Even two parts of 4,294,967,295 stay below 2^64,
  // so this cannot wrap.
  return high * 1000000000ull + low;
}

uint32_t Calcs::readUnsigned32(const wxString& part) {
  wxString::const_iterator it = part.begin();
  while (it != part.end() && isCBlank(*it)) ++it;
  bool negative = false;
  if (it != part.end() && (*it == '+' || *it == '-')) {
    negative = *it == '-';
    ++it;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; it != part.end() && *it >= '0' && *it <= '9'; ++it) {
    value = value * 10 + ((*it).GetValue() - '0');
    if (value > UINT32_MAX) {
      overflow = true;
      // Capping keeps the next value * 10 within 64 bits however many digits follow; the flag
      // makes the result ignore a minus sign.
      value = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const auto magnitude = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - magnitude) : magnitude;
}
