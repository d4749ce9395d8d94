#include "Utils/SysLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "SysUtils/SysLogForms.h"
#include "Utils/PrintLog.h"
#include "Utils/trq_sequence/TraceWriter.h"

namespace {

// Message text limit: header and message together.
constexpr size_t kMaxText = 1023;

const char* GroupName(LogGroups group) {
  return (group >= 0 && group < kLogGroupCount) ? LogGroupsStrArr[group] : "LOGALL";
}

// The text without its final newline, for the trace copy (whose format adds one).
void DropFinalNewline(char* text) {
  size_t len = std::strlen(text);
  if (len > 0 && len <= kMaxText && text[len - 1] == '\n') text[len - 1] = '\0';
}

}  // namespace

CSysLog::CSysLog() : m_GroupLevels{}, m_bSysLogOpen(0), m_SysLogFacility(-1) {}

CSysLog::~CSysLog() {
  if (m_bSysLogOpen) SysLoggerClose();
}

void CSysLog::Message(bool noAlloc, LogGroups group, int level, int number, const char* format,
                      va_list args) {
  if (group < 0 || group >= kLogGroupCount) group = LOGALL;
  if (!Passes(group, level)) return;
  char text[kMaxText + 2];
  int used = SysLogMessageHeader(text, kMaxText + 1, number, GroupName(group), LogLevelWord(level));
  if (used < 0) used = 0;
  if (static_cast<size_t>(used) < kMaxText)
    std::vsnprintf(text + used, kMaxText + 1 - used, format, args);
  LogPrintTime();
  LogPrint(text);
  DropFinalNewline(text);
  if (!trq::CopyOn(group, level)) return;
  if (noAlloc) {
    if (!trq::TextMode()) return;
    static unsigned rtb = 0;
    trq::FirePoint(rtb, group, "LogMsgNoAlloc", __LINE__, "%s\n", static_cast<const char*>(text));
  } else {
    static unsigned rtb = 0;
    trq::FirePoint(rtb, group, "LogMsg", __LINE__, "%s\n", static_cast<const char*>(text));
  }
}

void CSysLog::LogMsg(LogGroups group, LogVerboseLevel level, int number, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message(false, group, level, number, format, args);
  va_end(args);
}

void CSysLog::LogMsgNoAlloc(LogGroups group, LogVerboseLevel level, int number, const char* format,
                            ...) {
  va_list args;
  va_start(args, format);
  Message(true, group, level, number, format, args);
  va_end(args);
}

// SysLogMsg, SysLogMsgTS and LogError2SysLog: plain text, no group filter.
void CSysLog::Plain(unsigned& rtb, const char* point, bool stamp, bool toSyslog, LogGroups group,
                    int level, const char* format, va_list args) {
  if (group < 0 || group >= kLogGroupCount) group = LOGALL;
  char text[kMaxText + 1];
  std::vsnprintf(text, sizeof text, format, args);
  if (stamp) LogPrintTime();
  LogPrint(text);
  if (toSyslog) {
    std::fputs(text, stdout);
    if (m_bSysLogOpen) SysLoggerError(m_SysLogFacility, text);
  }
  if (!trq::CopyOn(group, level)) return;
  if (stamp && !toSyslog) {  // SysLogMsgTS carries the time beside the text
    std::time_t now = std::time(nullptr);
    char when[32] = "";
    SysCtime(now, when);
    trq::FirePoint(rtb, group, point, __LINE__, "%s - %s", static_cast<const char*>(text),
                   static_cast<const char*>(when + 4));
    return;
  }
  DropFinalNewline(text);
  trq::FirePoint(rtb, group, point, __LINE__, "%s\n", static_cast<const char*>(text));
}

void CSysLog::SysLogMsg(LogGroups group, LogVerboseLevel level, const char* format, ...) {
  static unsigned rtb = 0;
  va_list args;
  va_start(args, format);
  Plain(rtb, "SysLogMsg", false, false, group, level, format, args);
  va_end(args);
}

void CSysLog::SysLogMsgTS(LogGroups group, LogVerboseLevel level, const char* format, ...) {
  static unsigned rtb = 0;
  va_list args;
  va_start(args, format);
  Plain(rtb, "SysLogMsgTS", true, false, group, level, format, args);
  va_end(args);
}

void CSysLog::LogError2SysLog(LogGroups group, LogVerboseLevel level, const char* format, ...) {
  static unsigned rtb = 0;
  va_list args;
  va_start(args, format);
  Plain(rtb, "LogError2SysLog", true, true, group, level, format, args);
  va_end(args);
}

int CSysLog::InitSysLog(const char* ident, int options, int facility) {
  SysLoggerOpen(ident, options, facility);
  m_SysLogFacility = facility;
  m_bSysLogOpen = 1;
  return 1;
}

int CSysLog::CloseSysLog() {
  if (m_bSysLogOpen) {
    SysLoggerClose();
    m_bSysLogOpen = 0;
  }
  return 1;
}

void CSysLog::ActivateLogGroup(LogGroups group, LogVerboseLevel level) {
  if (group >= 0 && group < kLogGroupCount) m_GroupLevels[group] = level;
}

void CSysLog::DeactivateLogGroup(LogGroups group) {
  if (group >= 0 && group < kLogGroupCount) m_GroupLevels[group] = 0;
}

void CSysLog::InitLogCfg(char* text) {
  if (!text || !*text) return;
  for (char* c = text; *c; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u >= 'a' && u <= 'z') *c = static_cast<char>(u - 'a' + 'A');
  }
  SysLogMsg(LOGUTIL, LOG_ERROR, "InitLogCfg:\n");
  for (int g = 0; LogGroupsStrArr[g]; ++g)
    InitLogGroup(text, LogGroupsStrArr[g], static_cast<LogGroups>(g));
}

void CSysLog::InitLogGroup(const char* text, const char* groupName, LogGroups group) {
  const char* at = std::strstr(text, groupName);
  if (!at) return;
  at += std::strlen(groupName);
  if (*at != '=') return;
  long value = std::strtol(at + 1, nullptr, 10);
  if (value < 0 || value > 255) return;
  m_GroupLevels[group] = static_cast<int>(value);
  SysLogMsg(LOGUTIL, LOG_ERROR, "\t%s=%d(%d)\n", groupName, static_cast<int>(value),
            static_cast<int>(group));
}
