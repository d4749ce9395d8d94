// WinTestDir: a directory of the test process under the Windows tree's
// test-tmp, on Z: (the Linux side under wine), made on construction and left
// for a person to look at. Paths are UTF-8 text with '/' separators.
//
// Also the small file and output helpers the Windows system layer's tests
// share: whole-file reads and writes, the standard output of a call captured
// through a file, and the log's lines after their time stamps.
#pragma once

#include <functional>
#include <string>
#include <vector>

class WinTestDir {
 public:
  WinTestDir();

  const std::string& path() const { return m_Path; }
  std::string file(const std::string& name) const { return m_Path + "/" + name; }
  // Points TEMP (the Windows log's directory) here.
  void UseAsLogDir() const;

  static void WriteFile(const std::string& path, const std::string& bytes);
  // The file's bytes; empty when it cannot be read.
  static std::string ReadFile(const std::string& path);
  static bool Exists(const std::string& path);

 private:
  std::string m_Path;
};

// What the call wrote on the standard output (through the C runtime).
std::string CaptureStdout(const std::function<void()>& call);
