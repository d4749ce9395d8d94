/*
 * Gives the tests of one process a common directory, with helpers that move bytes between files,
 * strings and the standard output. Wide turns UTF-8 paths into UTF-16 before they reach a file
 * call. The directory's name is made from the process ID, so WinTestDir objects of one process,
 * including the one inside CaptureStdout, share one directory and its files.
 */
#include "tests/syswin/support/WinTestDir.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

std::wstring Wide(const std::string& text) {
  // The length -1 makes the count include the terminating null, which the final resize drops; a
  // failed conversion counts 0 and gives an empty string.
  const int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(count > 0 ? count : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), count);
  wide.resize(wide.size() - 1);
  return wide;
}

}  // namespace

WinTestDir::WinTestDir() {
  const std::string base = SYSWIN_TEST_TMP;
  CreateDirectoryW(Wide(base).c_str(), nullptr);
  m_Path = base + "/syswin-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryW(Wide(m_Path).c_str(), nullptr);
}

void WinTestDir::UseAsLogDir() const { _putenv_s("TEMP", m_Path.c_str()); }

void WinTestDir::WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = _wfopen(Wide(path).c_str(), L"wb");
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string WinTestDir::ReadFile(const std::string& path) {
  std::FILE* file = _wfopen(Wide(path).c_str(), L"rb");
  if (!file) return std::string();
  std::string bytes;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

bool WinTestDir::Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string CaptureStdout(const std::function<void()>& call) {
  WinTestDir dir;
  const std::string path = dir.file("stdout-" + std::to_string(GetCurrentThreadId()));
  // Text buffered before the call must leave first, or it would land in the capture; the flush
  // after the call likewise precedes the restoring of descriptor 1.
  std::fflush(stdout);
  const int saved = _dup(1);
  const int sink = _wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  _dup2(sink, 1);
  _close(sink);
  call();
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  return WinTestDir::ReadFile(path);
}
