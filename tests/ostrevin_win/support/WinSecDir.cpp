/*
 * Makes numbered directories for tests and reads and writes whole files in them. The constructor
 * widens the configured base path, creates that base if needed and then counts up until a name is
 * free. The static helpers work on any path and need no object.
 */
#include "tests/ostrevin_win/support/WinSecDir.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

std::wstring Widen(const std::string& text) {
  std::wstring wide;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended; each byte
  // becomes one character, with no UTF-8 decoding.
  for (char c : text)
    wide += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

std::atomic<int> g_count{0};

}  // namespace

WinSecDir::WinSecDir() {
  const std::wstring base = Widen(OSTREVIN_WIN_TEST_TMP);
  // The result is ignored because the base usually exists already.
  CreateDirectoryW(base.c_str(), nullptr);
  // Wine hands the same process ids out again from run to run: take the first
  // name that does not exist yet.
  const std::wstring stem =
      base + L"\\ostrevin-win-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  // Only ERROR_ALREADY_EXISTS tries the next number; any other error ends the loop, so a base that
  // cannot be written does not spin forever. The counter is shared by all objects of the process.
  do {
    m_path = stem + std::to_wstring(g_count++);
  } while (!CreateDirectoryW(m_path.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
}

std::wstring WinSecDir::mkdir(const std::wstring& name) const {
  const std::wstring made = file(name);
  CreateDirectoryW(made.c_str(), nullptr);
  return made;
}

void WinSecDir::Write(const std::wstring& path, const std::string& bytes) {
  std::FILE* file = _wfopen(path.c_str(), L"wb");
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string WinSecDir::Read(const std::wstring& path) {
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return std::string();
  std::string bytes;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

bool WinSecDir::Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

FILETIME TimeOf(unsigned long long ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

unsigned long long TicksOf(const FILETIME& time) {
  // Widened before the shift, since a DWORD cannot be shifted by 32 bits.
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
