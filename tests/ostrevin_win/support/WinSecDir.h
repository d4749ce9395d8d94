// WinSecDir: a fresh directory of the test process under the Windows tree's
// test-tmp, on Z: (the Linux side under wine), made on construction (never
// one an earlier run left) and left for a person to look at. Paths are wide
// text with '\' separators. Also the small whole-file helpers the security
// layer's tests share, and file times as numbers of 100 ns ticks.
#pragma once

#include <windows.h>

#include <string>

class WinSecDir {
 public:
  WinSecDir();

  const std::wstring& path() const { return m_path; }
  std::wstring file(const std::wstring& name) const { return m_path + L"\\" + name; }
  // Makes the directory `name` below this one and answers its path.
  std::wstring mkdir(const std::wstring& name) const;

  static void Write(const std::wstring& path, const std::string& bytes);
  // The file's bytes; empty when it cannot be read.
  static std::string Read(const std::wstring& path);
  static bool Exists(const std::wstring& path);

 private:
  std::wstring m_path;
};

FILETIME TimeOf(unsigned long long ticks);
unsigned long long TicksOf(const FILETIME& time);
