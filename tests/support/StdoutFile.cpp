#include "tests/support/StdoutFile.h"

#include <unistd.h>

#include <cstdio>

StdoutFile::StdoutFile() : m_Path(m_Dir.file("stdout")), m_Saved(-1) {
  std::fflush(stdout);
  // Binary, so that the bytes read back are the bytes written.
  std::FILE* sink = std::fopen(m_Path.c_str(), "wb");
  if (sink == nullptr) return;
  m_Saved = dup(1);
  dup2(fileno(sink), 1);
  std::fclose(sink);
}

StdoutFile::~StdoutFile() {
  if (m_Saved < 0) return;
  std::fflush(stdout);
  dup2(m_Saved, 1);
  close(m_Saved);
}

std::string StdoutFile::Text() const {
  std::fflush(stdout);
  return TestDir::ReadFile(m_Path);
}
