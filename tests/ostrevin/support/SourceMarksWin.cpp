/*
 * Sets and reads the hidden attribute and the file times through the wide-character Windows calls,
 * widening each path from UTF-8. Both time texts are built by ticksOf, and the day comes from
 * sourceDay alone, so what markSourceWhole sets and what keptExactTimes expects cannot drift
 * apart.
 */
#include "tests/ostrevin/support/SourceMarks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "SysUtilsWin/WideText.h"

namespace ostrevin_test {

void markSource(const std::string& path) {
  // This sets the whole attribute set, so other settable attributes of the file are cleared.
  ASSERT_TRUE(SetFileAttributesW(WidenUtf8(path.c_str()).c_str(), FILE_ATTRIBUTE_HIDDEN)) << path;
}

std::string marksOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidenUtf8(path.c_str()).c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  // The invalid value has all its bits set and would pass for hidden, so it is ruled out before
  // the bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) ? "hidden"
                                                                                       : "";
}

std::string sourceMarks() { return "hidden"; }

int64_t modifiedSecond(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(WidenUtf8(path.c_str()).c_str(), GetFileExInfoStandard, &data))
      << path;
  // As an example, 116444736000000000 ticks divide to 11644473600 seconds and give 0, the start of
  // 1970; part of a second is cut off.
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  // 100-ns ticks since 1601 to seconds since 1970.
  return static_cast<int64_t>(ticks / 10000000u) - 11644473600;
}

namespace {

// The 2019 day of markSourceWhole.
FILETIME sourceDay() {
  // The third field is the day of the week, which SystemTimeToFileTime ignores; the rest is 14
  // March 2019, 09:26:53 UTC.
  const SYSTEMTIME day{2019, 3, 0, 14, 9, 26, 53, 0};
  FILETIME when;
  SystemTimeToFileTime(&day, &when);
  return when;
}

std::string ticksOf(const FILETIME& t) {
  return std::to_string((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

void markSourceWhole(const std::string& path, unsigned /*mode*/) {
  markSource(path);
  // The right to write attributes is all that SetFileTime needs; the content is not opened for
  // writing.
  const HANDLE file = CreateFileW(WidenUtf8(path.c_str()).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  const FILETIME when = sourceDay();
  // A failure here must not return early, or the handle would stay open.
  EXPECT_TRUE(SetFileTime(file, &when, &when, &when)) << path;
  CloseHandle(file);
}

std::string keptMarks(const std::string& path) {
  return carriedMarks(path) + " " + std::to_string(modifiedSecond(path));
}

std::string carriedMarks(const std::string& path) { return marksOf(path); }

std::string marksWithoutAttributes() { return ""; }

std::string exactTimes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(WidenUtf8(path.c_str()).c_str(), GetFileExInfoStandard, &data))
      << path;
  // Modification time first, then access time, the order keptExactTimes uses.
  return ticksOf(data.ftLastWriteTime) + " " + ticksOf(data.ftLastAccessTime);
}

std::string keptExactTimes() {
  const FILETIME day = sourceDay();
  return ticksOf(day) + " " + ticksOf(day);
}

}  // namespace ostrevin_test
