// CPrintLog: the engine's text log file, and the free functions that write it.
//
// One global instance, PrintLog. Owns the open log stream and the lock that makes
// each single write and the restart atomic. The log lives in the directory named
// by VOBRISK_TEMP (taken verbatim, so it must end with '/'), else /var/log/.
// At start the previous log is appended to the history file "_" + name, which is
// emptied first when it has grown beyond 65536 bytes. After 100001 counted writes
// the next one restarts the file, keeping the full part as name.00 (first restart
// of the run) or name.0 (later ones). Failures of the log itself go to stdout.
// Engines started together share the log: it is appended to, each text (a
// message with its time stamp) is one write, and the start's copy into the
// history and emptying of the log hold the file exclusively, so every
// engine's lines stay in the log or the history file, interleaved.
#pragma once

#include <cstdio>
#include <string>

#include "SysUtils/SysCriticalSection.h"

class CPrintLog {
 public:
  CPrintLog();
  ~CPrintLog();
  CPrintLog(const CPrintLog&) = delete;
  CPrintLog& operator=(const CPrintLog&) = delete;

  // Opens the log, appends the old one to the history file and empties it.
  // True when the log file is open.
  bool Construct(const std::string& logName, const std::string& historyName);
  // Keeps the full file as a numbered part and starts a new one with a header.
  void LogRestart();
  void flush();

  CPrintLog& operator<<(const char* text);
  CPrintLog& operator<<(int value);
  CPrintLog& operator<<(const std::string& text);

  bool IsOpen() const { return m_pFile != nullptr; }
  const char* FileName() const { return m_FileName; }
  // The history file's path; empty before Construct or without one.
  const char* HistoryName() const { return m_HistoryName; }

 private:
  char m_FileName[4096];
  char m_HistoryName[4096];
  std::FILE* m_pFile;
  CSysCriticalSection m_Lock;
};

extern CPrintLog PrintLog;

// Opens the log "name" in the log directory; true when the file was opened.
int InitLog(const char* name);
// Write the text unchanged; null before InitLog (and while restarting).
CPrintLog* LogPrint(const char* text);
CPrintLog* LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The time stamp prefix "Mmm dd hh:mm:ss yyyy: ", written in front of the
// next LogPrint's text, in the same write.
void LogPrintTime();
// The version header; first=true also takes the start time.
void PrintVersion2Log(bool first);
// The build-mode text " (r)".
void GetBuildMode(char* buffer, int size);
// Program name, version and build mode on stdout; withDate adds the build date.
void PrintVersion(bool withDate);

// Resets the text log's module state, for tests that start it more than once.
void ResetPrintLogForTest();
