// LogText: the engine log's text read back, the same on every platform. A
// message line starts with its time stamp, "Dec 11 10:10:55 2012: "; the
// log's text starts with a version header of four lines. Stateless; results
// are copies.
#pragma once

#include <string>
#include <vector>

// The lines of `text`, without their line feeds (a carriage return stays).
std::vector<std::string> TextLines(const std::string& text);
// True when `line` starts with a time stamp.
bool HasStamp(const std::string& line);
// `line` without its time stamp; a line without one comes back whole.
std::string WithoutStamp(const std::string& line);
// `line` without its time stamp; a line without one comes back as
// "<no time stamp> " + line, so that it equals no expected message.
std::string TextAfterStamp(const std::string& line);
// The lines of the log's text after its version header, each without its time
// stamp.
std::vector<std::string> LogMessages(const std::string& logText);
