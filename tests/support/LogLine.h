// LogLine: the texts of the log and the tracer that differ per platform, as
// this build writes them, for the expected lines of tests (written out here,
// not taken from the engine). Message header: Linux "QVR-%04d (group) level: "
// for a numbered message, "(group) level: " without a number (0); Windows
// "(level) group: " with the level word first and never a number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/LogText.h"

std::string MsgHead(int number, const char* group, const char* level);
// The header of an unnumbered message.
inline std::string MsgHead(const char* group, const char* level) {
  return MsgHead(0, group, level);
}
// Where the header of a numbered message starts in a log line; npos when the
// line holds none. Linux: at "QVR-". Windows: at "(Error) ", since every
// numbered message is an Error and the Windows header carries no number.
std::size_t FindMsgHead(const std::string& line);
// The numbered message lines of a log's text, each from its header on.
std::vector<std::string> NumberedMessages(const std::string& logText);

// The log's first header line as a regular expression: Linux "--- Started at
// <ctime> --- (<part>)", Windows without the part number.
std::string LogStartLinePattern(int part);
// The log's version line: Linux "Vobrisk Version  (r) (Build 41036) ",
// Windows "Vobrisk Version (Release) (Build 41036) ".
std::string LogVersionLine();
// The history file of the log `name` in directory `dir` (with its final '/'):
// Linux dir + "_" + name, Windows dir + name + ".bak".
std::string LogHistoryPath(const std::string& dir, const std::string& name);
// Points the log at the directory `dir` (without a final separator): Linux
// VOBRISK_TEMP = dir + "/", Windows TEMP = dir.
void SetLogDir(const std::string& dir);
// The path the log gives its file `name` in the directory `dir` set so:
// Linux dir + "/" + name, Windows dir + "\\" + name.
std::string LogFileIn(const std::string& dir, const std::string& name);
// The build-mode text of the tracer's and PrintVersion's lines: Linux " (r)",
// Windows empty.
std::string BuildModeText();
// The tracer's type-size line of this build (long is 4 bytes on Windows).
std::string TraceTypeSizeLine();
// The tracer's Mode while nothing is mapped: Linux "1" (binary), Windows "0"
// (text).
std::string TraceModeUnmapped();
// The system's text for a missing file (error 2): Linux's strerror "No such
// file or directory", Windows' "File not found.".
std::string MissingFileErrorText();
// What the trace index look-up of a thread that never registered prints on
// the standard output: nothing on Linux, "Error: geti() failed (tid=<id>).\n"
// with the calling thread's id on Windows.
std::string UnregisteredThreadText();
// The permission bits stat shows for a file the engine's SysTextFileCreate
// made: Linux 0777 less the process's file-creation mask, Windows 0666 (a
// file readable and writable).
unsigned TextFileCreatedMode();
