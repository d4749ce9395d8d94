// CSysLog: the message logger behind every numbered engine message.
//
// One global instance, gSysLog. Holds a verbosity level per log group (all 0 at
// start, so only Error messages pass) and the system-logger connection state.
// Messages are written through the text log (PrintLog.h) with a time stamp and,
// when the tracer's level for the group lets them through, copied into the trace.
// Every call formats into a fixed stack buffer; nothing here allocates.
#pragma once

#include "Utils/LogGroups.h"

class CSysLog {
 public:
  CSysLog();
  ~CSysLog();
  CSysLog(const CSysLog&) = delete;
  CSysLog& operator=(const CSysLog&) = delete;

  // A numbered message (number 0: none), filtered by the group's level unless
  // the level is 1. Header "QVR-%04d (%s) %s: " or "(%s) %s: ".
  void LogMsg(LogGroups group, LogVerboseLevel level, int number, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // The same message; its trace copy is made only in text mode.
  void LogMsgNoAlloc(LogGroups group, LogVerboseLevel level, int number, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // Plain text to the log: no time stamp, no header, no group filter.
  void SysLogMsg(LogGroups group, LogVerboseLevel level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Like SysLogMsg with the time stamp prefix.
  void SysLogMsgTS(LogGroups group, LogVerboseLevel level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Like SysLogMsgTS; also to standard output and to the system logger.
  void LogError2SysLog(LogGroups group, LogVerboseLevel level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  int InitSysLog(const char* ident, int options, int facility);
  int CloseSysLog();

  void ActivateLogGroup(LogGroups group, LogVerboseLevel level);
  void DeactivateLogGroup(LogGroups group);
  // Group levels from a text such as "LOGFS=200 LOGBUF=100" (upper-cased in place).
  void InitLogCfg(char* text);
  void InitLogGroup(const char* text, const char* groupName, LogGroups group);

  int GroupLevel(LogGroups group) const { return m_GroupLevels[group]; }
  // True when a message of this level in this group would be written.
  bool Passes(LogGroups group, int level) const {
    return level <= m_GroupLevels[group] || level == 1;
  }

 private:
  void Message(bool noAlloc, LogGroups group, int level, int number, const char* format,
               __builtin_va_list args);
  void Plain(unsigned& rtb, const char* point, bool stamp, bool toSyslog, LogGroups group,
             int level, const char* format, __builtin_va_list args);

  int m_GroupLevels[kLogGroupCount];
  unsigned char m_bSysLogOpen;
  int m_SysLogFacility;
};

extern CSysLog gSysLog;
