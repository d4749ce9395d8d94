// TestLog: the engine log of one test, opened in a private directory and read
// back as message lines.
//
// Owns its directory, which it makes the engine's log directory when built.
// Messages() are the lines after the version header, each without its time
// stamp; Numbered() those that are numbered messages.
// Header-only, test-only.
#pragma once

#include <string>
#include <vector>

#include "Utils/PrintLog.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestDir.h"

class TestLog {
 public:
  TestLog() {
    m_Dir.UseAsLogDir();
    m_Open = InitLog("Revert.log") != 0;
  }
  // True when the log opened.
  bool open() const { return m_Open; }
  std::vector<std::string> Messages() const {
    return LogMessages(TestDir::ReadFile(m_Dir.file("Revert.log")));
  }
  // The numbered message lines of Messages(), in order.
  std::vector<std::string> Numbered() const {
    std::vector<std::string> out;
    for (const std::string& line : Messages())
      if (FindMsgHead(line) == 0) out.push_back(line);
    return out;
  }
  // True when a line of Messages() contains `text`.
  bool Contains(const std::string& text) const {
    for (const std::string& line : Messages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  TestDir m_Dir;
  bool m_Open = false;
};
