// SequenceTracer: the older scope tracer. Each object, constructed at the start
// of a scope, writes one line (the thread's depth as tabs, its call numbers,
// the text, the line, the thread index and two values) into the file that
// Start() opened, and raises the thread's depth until it is destroyed. The
// revert program neither starts nor constructs it; it is kept for diagnostic
// builds.
//
// State is class-wide: the output stream (owned between Start and Stop), the
// per-thread depths and call numbers of thread indexes 0..63 (other threads
// write nothing), the line counter and the assertion countdown, all under one
// lock. Texts given to the constructor need only live during the call.
#pragma once

#include "SysUtils/SysCriticalSection.h"
#include "SysUtils/SysTypes.h"

class StreamEx;

class SequenceTracer {
 public:
  static constexpr int kThreads = 64;
  static constexpr int kMaxDepth = 1024;

  SequenceTracer(const char* text, int line, bool hex, u64 value1, u64 value2);
  ~SequenceTracer();
  SequenceTracer(const SequenceTracer&) = delete;
  SequenceTracer& operator=(const SequenceTracer&) = delete;

  // Opens the output (length > 0: through a memory buffer of that size).
  static void Start(const char* path, i64 length);
  // After an assertion: counts the lines still allowed, or stops at once.
  static void Assert();
  // Flushes, writes out the memory buffer, closes and frees the stream.
  static void Stop(bool final);

  // Lines per file before it wraps to its start (0: never start); the
  // assertion countdown is MaxTraceFileLines modulo 10000.
  static int MaxTraceFileLines;
  // -1 armed, -2 disarmed (trace option bit 8 clear at Start), >= 0 counting.
  static int MaxAssertFileLines;

 private:
  static void StopLocked();

  static StreamEx* s_pStream;
  static int s_Level[kThreads];
  static int s_Stack[kThreads][kMaxDepth];
  static i64 s_LineCounter;
  static CSysCriticalSection s_Lock;

  int m_Thread;
  bool m_bRaised;
};
