/*
 * Supplies the texts that log tests expect on Linux, some put together from arguments and the rest
 * constant. The functions share no state, but SetLogDir changes the environment and
 * TextFileCreatedMode, for a moment, the creation mask, both of which belong to the whole process.
 */
#include "tests/support/LogLine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

std::string MsgHead(int number, const char* group, const char* level) {
  char head[96];
  if (number != 0) {
    // The number is padded with zeros to four digits: 7 gives \"QVR-0007\".
    std::snprintf(head, sizeof head, "QVR-%04d (%s) %s: ", number, group, level);
  } else {
    std::snprintf(head, sizeof head, "(%s) %s: ", group, level);
  }
  return head;
}

std::size_t FindMsgHead(const std::string& line) { return line.find("QVR-"); }

std::string LogStartLinePattern(int part) {
  return "^--- Started at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
         "[0-9]{4} --- \\(" +
         std::to_string(part) + "\\)$";
}

std::string LogVersionLine() { return "Vobrisk Version  (r) (Build 41036) "; }

std::string LogHistoryPath(const std::string& dir, const std::string& name) {
  return dir + "_" + name;
}

void SetLogDir(const std::string& dir) { setenv("VOBRISK_TEMP", (dir + "/").c_str(), 1); }

std::string LogFileIn(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::string BuildModeText() { return " (r)"; }

std::string TraceTypeSizeLine() {
  return "char=1 short=2 int=4 long=8 long long=8 float=4 double=8 pointer=8 "
         "byte order=0x12345678 0x78 0x56 0x34 0x12\n";
}

std::string TraceModeUnmapped() { return "1"; }

std::string MissingFileErrorText() { return "No such file or directory"; }

std::string UnregisteredThreadText() { return ""; }

unsigned TextFileCreatedMode() {
  // umask gives the old mask only while setting a new one, so it is put back at once. A mask of
  // 022 gives 0755.
  const mode_t mask = umask(0);
  umask(mask);
  return 0777u & ~mask;
}
