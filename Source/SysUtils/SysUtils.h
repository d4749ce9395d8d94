// The system layer's free functions: start-up, time, assertions and diagnostics.
//
// None of them stops the program. Texts handed in are only read during the call;
// a null text is printed as "(null)" (SysAssert) or as an empty text.
#pragma once

#include <ctime>

#include "Utils/LogGroups.h"

// Restarts gSystemClock; 1 on Linux, 0 on Windows (the program ignores it).
// Called once at start-up, before the log is opened.
int SysUtilsInit();
// The operating system's page size in bytes (4096 when the system gives none).
unsigned SysPageSize();
// The current time in whole seconds since the epoch.
std::time_t SysGetTime();
// Does nothing.
void SysDebugBreak();
// Prints "Assertion failed: ..." to standard output, logs it as an Error of the
// group without a message number and tells the tracer (which may freeze the
// trace); then returns.
void SysAssert(LogGroups group, const char* expression, const char* file, int line);
void SysAssertNoAlloc(LogGroups group, const char* expression, const char* file, int line);
// Prints "title - text (File: file Line: line)" to standard output and writes it
// to the log; no box is shown. Returns 0.
int SysDisplayMsg(const char* title, const char* text, const char* file, int line);
// SysDisplayMsg with the title "Diagnostic message!".
int SysDebug(const char* text, const char* file, int line);
