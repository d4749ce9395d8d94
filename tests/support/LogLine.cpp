/*
 * Cuts a log into lines and keeps those where FindMsgHead finds a header, without the text before
 * it.
 */
#include "tests/support/LogLine.h"

std::vector<std::string> NumberedMessages(const std::string& logText) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < logText.size()) {
    size_t end = logText.find('\n', at);
    // The last line may lack its newline.
    if (end == std::string::npos) end = logText.size();
    const std::string line = logText.substr(at, end - at);
    const size_t head = FindMsgHead(line);
    if (head != std::string::npos) out.push_back(line.substr(head));
    at = end + 1;
  }
  return out;
}
