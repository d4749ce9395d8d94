/*
 * Reports failed assertions and diagnostic messages twice, on standard output and in the log, and
 * then returns to the caller. Both assertion functions go through one helper, which also notifies
 * the tracer; SysDebug goes through SysDisplayMsg.
 */
#include "SysUtils/SysUtils.h"

#include <cstdio>

#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TraceWriter.h"

namespace {

// Null must be replaced before printing, because passing it for %s is undefined behaviour.
const char* OrNull(const char* text) { return text ? text : "(null)"; }
const char* OrEmpty(const char* text) { return text ? text : ""; }

void Assertion(LogGroups group, const char* expression, const char* file, int line) {
  std::printf("Assertion failed: Exp '%s' , FileName %s , FileLine %d\n", OrNull(expression),
              OrNull(file), line);
  gSysLog.LogMsg(group, LOG_ERROR, 0, "Assertion failed: Exp '%s' , FileName %s , FileLine %d\n",
                 OrNull(expression), OrNull(file), line);
  // Comes last, so the failure is already printed and logged when the tracer reacts.
  trq::InAssert();
}

}  // namespace

std::time_t SysGetTime() { return std::time(nullptr); }

void SysDebugBreak() {}

void SysAssert(LogGroups group, const char* expression, const char* file, int line) {
  Assertion(group, expression, file, line);
}

void SysAssertNoAlloc(LogGroups group, const char* expression, const char* file, int line) {
  Assertion(group, expression, file, line);
}

// The question box of other platforms cannot be shown here, so its text is not built.
int SysDisplayMsg(const char* title, const char* text, const char* file, int line) {
  std::printf("%s - %s (File: %s Line: %d)\n", OrEmpty(title), OrEmpty(text), OrEmpty(file), line);
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "%s %s (File=%s , Line=%d)\n", OrEmpty(title),
                    OrEmpty(text), OrEmpty(file), line);
  return 0;
}

int SysDebug(const char* text, const char* file, int line) {
  // A call with "x", "a.cpp" and 7 prints "Diagnostic message! - x (File: a.cpp Line: 7)".
  return SysDisplayMsg("Diagnostic message!", text, file, line);
}
