#include "tests/support/LogText.h"

#include <regex>
#include <sstream>

namespace {

// The length of the time stamp that opens `line`, 0 when there is none.
std::size_t StampLength(const std::string& line) {
  static const std::regex stamp(
      R"(^[A-Z][a-z]{2} [ 0-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: )");
  std::smatch m;
  return std::regex_search(line, m, stamp) ? static_cast<std::size_t>(m.length(0)) : 0;
}

// Lines of the version header at the start of a log's text.
constexpr std::size_t kVersionHeaderLines = 4;

}  // namespace

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool HasStamp(const std::string& line) { return StampLength(line) != 0; }

std::string WithoutStamp(const std::string& line) { return line.substr(StampLength(line)); }

std::string TextAfterStamp(const std::string& line) {
  const std::size_t length = StampLength(line);
  return length != 0 ? line.substr(length) : "<no time stamp> " + line;
}

std::vector<std::string> LogMessages(const std::string& logText) {
  std::vector<std::string> out;
  const std::vector<std::string> lines = TextLines(logText);
  for (std::size_t i = kVersionHeaderLines; i < lines.size(); ++i)
    out.push_back(WithoutStamp(lines[i]));
  return out;
}
