/*
 * Writes one numbered, indented line per traced scope to a shared output stream. Start opens the
 * stream, each constructor writes its line and deepens its thread's level, and the destructor
 * undoes that. Assert can end the output at once or after a countdown that the constructor runs.
 * One lock guards the stream and all counters.
 */
#include "Utils/trq_sequence/SequenceTracer.h"

#include <cstdio>
#include <cstring>

#include "Utils/trq_sequence/StreamEx.h"
#include "SysUtils/SysLockGuard.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "SysUtils/ThrID2Indx.h"

int SequenceTracer::MaxTraceFileLines = 1000;
int SequenceTracer::MaxAssertFileLines = -1;
StreamEx* SequenceTracer::s_pStream = nullptr;
int SequenceTracer::s_Level[kThreads] = {};
int SequenceTracer::s_Stack[kThreads][kMaxDepth] = {};
i64 SequenceTracer::s_LineCounter = 0;
CSysCriticalSection SequenceTracer::s_Lock;

namespace {
// Depth tabs and call numbers are cut with "..." after this many.
constexpr int kShown = 11;
}  // namespace

void SequenceTracer::Start(const char* path, i64 length) {
  if (MaxTraceFileLines == 0) return;
  CSysLockGuard guard(s_Lock);
  if ((SeqTracerDefs::SequenceTraceLevel & 8) == 0) MaxAssertFileLines = -2;
  std::memset(s_Level, 0, sizeof s_Level);
  std::memset(s_Stack, 0, sizeof s_Stack);
  s_LineCounter = 0;
  // Closes the stream of an earlier Start; if the open below fails, s_pStream stays null and
  // constructors write nothing.
  StopLocked();
  StreamEx* stream = new StreamEx;
  if (!stream->open(path, length)) {
    std::printf("Error: Failed to init StreamEx object\n");
    delete stream;
    return;
  }
  s_pStream = stream;
}

void SequenceTracer::StopLocked() {
  if (!s_pStream) return;
  s_pStream->close();
  delete s_pStream;
  s_pStream = nullptr;
}

void SequenceTracer::Stop(bool final) {
  (void) final;
  CSysLockGuard guard(s_Lock);
  StopLocked();
}

void SequenceTracer::Assert() {
  CSysLockGuard guard(s_Lock);
  if (MaxAssertFileLines != -1) return;
  // 1000 allows 1000 more lines; 20000 leaves remainder 0 and stops at once.
  if (MaxTraceFileLines % 10000 != 0)
    MaxAssertFileLines = 0;
  else
    StopLocked();
}

SequenceTracer::SequenceTracer(const char* text, int line, bool hex, u64 value1, u64 value2)
    : m_Thread(static_cast<int>(ThrID2Indx::geti())), m_bRaised(false) {
  if (m_Thread < 0 || m_Thread >= kThreads) return;
  CSysLockGuard guard(s_Lock);
  if (!s_pStream) return;
  int& depth = s_Level[m_Thread];
  int* numbers = s_Stack[m_Thread];
  // The second call inside a thread's first scope prints "1.2.".
  ++numbers[depth];
  char out[StreamEx::kMaxLine];
  size_t used = 0;
  auto add = [&](const char* format, auto... args) {
    if (used >= sizeof out) return;
    int n = std::snprintf(out + used, sizeof out - used, format, args...);
    if (n > 0) used += static_cast<size_t>(n);
    // snprintf returns the length it wanted, so a cut piece would otherwise push used past the
    // buffer.
    if (used > sizeof out - 1) used = sizeof out - 1;
  };
  for (int k = 0; k < depth && k < kShown; ++k) add("%s", "\t");
  if (depth > kShown) add("%s", "...");
  for (int k = 0; k <= depth; ++k) {
    if (k == kShown) {
      add("%s", "...");
      break;
    }
    add("%d.", numbers[k]);
  }
  const unsigned long long v1 = value1, v2 = value2;
  add(hex ? " %s,%d (tid=%d %llx %llx)\n" : " %s,%d (tid=%d %llu %llu)\n", text ? text : "", line,
      m_Thread, v1, v2);
  s_pStream->writeLine(out, used);
  ++s_LineCounter;
  if (!s_pStream->buffered() && MaxTraceFileLines > 0 && s_LineCounter % MaxTraceFileLines == 0)
    s_pStream->rewind();
  // At the deepest level nothing is raised, and m_bRaised stays false so the destructor lowers
  // nothing.
  if (depth < kMaxDepth - 1) {
    ++depth;
    m_bRaised = true;
  }
  if (MaxAssertFileLines >= 0 && ++MaxAssertFileLines >= MaxTraceFileLines % 10000) StopLocked();
}

SequenceTracer::~SequenceTracer() {
  if (!m_bRaised) return;
  CSysLockGuard guard(s_Lock);
  int& depth = s_Level[m_Thread];
  // Clears the numbering of this scope's children, so the next scope's children begin at 1.
  s_Stack[m_Thread][depth] = 0;
  // Start may have zeroed the depth while this object was alive.
  if (depth > 0) --depth;
}
