/*
 * Gives tests the Windows spellings of log lines, paths and error texts; only SetLogDir changes
 * state, the process's TEMP variable.
 */
#include "tests/support/LogLine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

// The Windows log carries no message number.
std::string MsgHead(int, const char* group, const char* level) {
  // A head over 95 characters is cut; group "Disk" with level "Error" gives "(Error) Disk: ".
  char head[96];
  std::snprintf(head, sizeof head, "(%s) %s: ", level, group);
  return head;
}

// Matches level Error only: 0 when the line starts with it, npos when it is absent.
std::size_t FindMsgHead(const std::string& line) { return line.find("(Error) "); }

std::string LogStartLinePattern(int) {
  return "^--- Started at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
         "[0-9]{4} ---$";
}

std::string LogVersionLine() { return "Vobrisk Version (Release) (Build 41036) "; }

std::string LogHistoryPath(const std::string& dir, const std::string& name) {
  return dir + name + ".bak";
}

void SetLogDir(const std::string& dir) { _putenv_s("TEMP", dir.c_str()); }

std::string LogFileIn(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

std::string BuildModeText() { return ""; }

std::string TraceTypeSizeLine() {
  return "char=1 short=2 int=4 long=4 long long=8 float=4 double=8 pointer=8 "
         "byte order=0x12345678 0x78 0x56 0x34 0x12\n";
}

std::string TraceModeUnmapped() { return "0"; }

std::string MissingFileErrorText() { return "File not found."; }

// Holds the calling thread's id, so call it on the thread whose message is expected.
std::string UnregisteredThreadText() {
  return "Error: geti() failed (tid=" + std::to_string(GetCurrentThreadId()) + ").\n";
}

unsigned TextFileCreatedMode() { return 0666; }
