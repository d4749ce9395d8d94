// StdoutFile: sends the process's standard output (descriptor 1, and the C
// runtime's stdout) into a file of its own from construction until
// destruction, so that a test can read what was written so far, also by other
// threads. The file lives in a TestDir of the object.
#pragma once

#include <string>

#include "tests/support/TestDir.h"

class StdoutFile {
 public:
  StdoutFile();
  ~StdoutFile();
  StdoutFile(const StdoutFile&) = delete;
  StdoutFile& operator=(const StdoutFile&) = delete;

  // What has been written so far (stdout is flushed first).
  std::string Text() const;

 private:
  TestDir m_Dir;
  std::string m_Path;
  int m_Saved;
};
