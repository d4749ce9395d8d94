// The Win32-style calls of the Windows build over the system's own: the layer's
// dispositions, Win32 error codes, positions and sizes beyond 4 GiB, a full disk,
// and UTF-8 paths.
#include <gtest/gtest.h>

#include <string>

#include "SysUtils/Win32File.h"
#include "tests/syswin/support/WinTestDir.h"

namespace {

class Win32CallsTest : public ::testing::Test {
 protected:
  // Opens with share mode 0 and no template file, so the tests vary only the access and the
  // disposition.
  HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFile(path.c_str(), access, 0, nullptr, disposition, 0, INVALID_HANDLE_VALUE);
  }
  WinTestDir dir;
};

TEST_F(Win32CallsTest, DispositionsKeepTheLayersMeaning) {
  // The numbers in the texts are the layer's disposition values. A case that must not open has a
  // null `after`, which is never compared because the loop moves on first.
  struct Case {
    const char* what;
    bool exists;
    DWORD disposition;
    bool opens;
    const char* after;
  } cases[] = {
      {"63 on a missing file", false, OPEN_EXISTING, false, nullptr},
      {"63 keeps the contents", true, OPEN_EXISTING, true, "keep"},
      {"64 creates a missing file", false, OPEN_ALWAYS, true, ""},
      {"64 keeps the contents", true, OPEN_ALWAYS, true, "keep"},
      {"5 empties", true, 5, true, ""},
      {"2 creates", false, CREATE_ALWAYS, true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name for each case keeps a file left by one from deciding the result of the next.
    const std::string path = dir.file("disposition-" + std::to_string(n++));
    if (c.exists) WinTestDir::WriteFile(path, "keep");
    const HANDLE h = Open(path, GENERIC_WRITE, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.what;
    if (h == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), 2u) << c.what;
      EXPECT_FALSE(WinTestDir::Exists(path)) << c.what;
      continue;
    }
    EXPECT_EQ(CloseHandle(h), 1) << c.what;
    EXPECT_EQ(WinTestDir::ReadFile(path), c.after) << c.what;
  }
}

TEST_F(Win32CallsTest, ReadsToTheEndAndRefusesOverlappedCalls) {
  const std::string path = dir.file("read");
  WinTestDir::WriteFile(path, "abc");
  const HANDLE h = Open(path, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[8] = {};
  // Starts at a value no read here can give, so a count of 3 proves that the call stored it. At
  // the end of the file a read still succeeds, with a count of 0.
  DWORD count = 99;
  EXPECT_EQ(ReadFile(h, buffer, sizeof buffer, &count, nullptr), 1);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(ReadFile(h, buffer, sizeof buffer, &count, nullptr), 1);
  EXPECT_EQ(count, 0u);
  // Any non-null last argument asks for an overlapped call, which the layer refuses with 87
  // (invalid parameter).
  int overlapped = 0;
  EXPECT_EQ(ReadFile(h, buffer, sizeof buffer, &count, &overlapped), 0);
  EXPECT_EQ(GetLastError(), 87u);
  // Read-only: a write fails with the system's access code.
  EXPECT_EQ(WriteFile(h, "x", 1, &count, nullptr), 0);
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(CloseHandle(h), 1);
  EXPECT_EQ(CloseHandle(h), 0);
}

TEST_F(Win32CallsTest, PositionsAndSizesBeyond4GiB) {
  const std::string path = dir.file("big");
  const HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The high word 1 and low word 0x10 make position 2^32 + 16. Four bytes written there end the
  // file at 2^32 + 20, which GetFileSize splits into 1 and 0x14; four bytes back from the end is
  // 2^32 + 0x10 again.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 0x10, &high, FILE_BEGIN), 0x10u);
  EXPECT_EQ(high, 1);
  DWORD count = 0;
  EXPECT_EQ(WriteFile(h, "tail", 4, &count, nullptr), 1);
  EXPECT_EQ(count, 4u);
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0x14u);
  EXPECT_EQ(sizeHigh, 1u);
  i64 position = 0;
  EXPECT_EQ(SetFilePointerEx(h, -4, &position, FILE_END), 1);
  EXPECT_EQ(position, (i64{1} << 32) + 0x10);
  char back[4] = {};
  EXPECT_EQ(ReadFile(h, back, 4, &count, nullptr), 1);
  EXPECT_EQ(std::string(back, 4), "tail");
  // Without a high word the low one is taken unsigned.
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(0xFFFFFFF0u), nullptr, FILE_BEGIN), 0xFFFFFFF0u);
  // Cuts the file at the position just set, 16 bytes below 4 GiB, so the high word of the size
  // falls from 1 to 0.
  EXPECT_EQ(SetEndOfFile(h), 1);
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 0xFFFFFFF0u);
  EXPECT_EQ(sizeHigh, 0u);
  // The move methods are 0 to 2, so 3 is refused.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(CloseHandle(h), 1);
}

TEST_F(Win32CallsTest, AWriteToAFullDiskFailsWith112) {
  // Linux's /dev/full, reached through wine's Z: drive, opens normally but fails each write for
  // lack of space. The count starts at 7 to show that the failed write resets it to 0.
  const HANDLE h = Open("Z:/dev/full", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD count = 7;
  EXPECT_EQ(WriteFile(h, "data", 4, &count, nullptr), 0);
  EXPECT_EQ(GetLastError(), 112u);
  EXPECT_EQ(count, 0u);
  CloseHandle(h);
}

TEST_F(Win32CallsTest, Utf8PathsNameTheFileAndItsListing) {
  // The UTF-8 bytes are spelled out, so the name does not depend on the source file's encoding; it
  // holds characters of two and three bytes.
  const std::string name = "r\xC3\xA9sum\xC3\xA9-\xE2\x82\xAC";
  const std::string listed = dir.path();
  const HANDLE h = Open(dir.file(name), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(CloseHandle(h), 1);
  EXPECT_EQ(IsFileExist(dir.file(name).c_str()), 1);
  EXPECT_EQ(IsFileExist(dir.file("absent").c_str()), 0);

  WIN32_FIND_DATAW data;
  // The layer takes the directory itself, not a search pattern, and the names are read from the
  // FindNextFile calls that follow.
  void* listing = FindFirstFile(listed.c_str(), &data);
  ASSERT_NE(listing, nullptr);
  bool found = false;
  // The name is compared as UTF-8 bytes stored in the field, although the structure declares it as
  // wide characters.
  while (FindNextFile(listing, &data))
    found = found || std::string(reinterpret_cast<const char*>(data.cFileName)) == name;
  EXPECT_EQ(FindClose(listing), 1);
  EXPECT_TRUE(found);
  EXPECT_EQ(DeleteFile(dir.file(name).c_str()), 1);
  EXPECT_EQ(IsFileExist(dir.file(name).c_str()), 0);
  // A second delete finds nothing and must fail with 2, file not found.
  EXPECT_EQ(DeleteFile(dir.file(name).c_str()), 0);
  EXPECT_EQ(GetLastError(), 2u);
}

}  // namespace
