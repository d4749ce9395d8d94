// TRQ_SequenceTracer: the process's sequence tracer, one global instance
// gl_TRQSeqTracer, constructed inactive.
//
// Owns the mapping of the shared trace area (an existing shared-memory object
// that something outside the engine created; the tracer never creates, resizes
// or removes it), the record buffer, the group trace levels and the trace-point
// id counter. ndcc() configures it once from the [Sequence] section; until then,
// and after stop(), all group trace levels are 0 and no trace point fires. The
// trace option bits live in SeqTracerDefs::SequenceTraceLevel.
#pragma once

#include "Utils/trq_sequence/CyclicBuffer.h"
#include "Utils/LogGroups.h"
#include "SysUtils/SysCriticalSection.h"
#include "SysUtils/SysTypes.h"

class CConfigFile;

namespace SeqTracerDefs {
// Trace option bits: 2 detailed points, 4 no log-list dump, 8 freeze after an
// assertion. Set from the TraceLevel key.
extern int SequenceTraceLevel;
}  // namespace SeqTracerDefs

class TRQ_SequenceTracer {
 public:
  static constexpr int kAssertQuota = 10000;

  TRQ_SequenceTracer();
  ~TRQ_SequenceTracer();
  TRQ_SequenceTracer(const TRQ_SequenceTracer&) = delete;
  TRQ_SequenceTracer& operator=(const TRQ_SequenceTracer&) = delete;

  // Reads section "Sequence" of the file, logs the settings and calls init().
  int ndcc(CConfigFile* file);
  // 1 when the tracer is off as asked, already running (only the levels are
  // applied then) or was set up; 0 when it could not be set up.
  int init(bool enabled, const char* key, long long size, const char* log, int mode);
  // Applies the group trace levels named in a text such as "LOGFS=200 LOGBUF=100".
  void set(const char* text);
  // The rule of set() for one group name (in the upper-cased text) and level index.
  void initLogGroup(const char* text, const char* groupName, int index);
  // Turns tracing off and unmaps the area; the object keeps its contents. Always 1.
  int stop();
  // With trace option bit 8: limits the trace to 10000 more records.
  void inAssert();
  // The next trace-point id; the first is 1.
  int nextUnique();
  // The id of a trace point whose id variable is rtb, handed out on first use
  // (once, also when several threads arrive together).
  unsigned pointId(unsigned& rtb);

  // The gate: plain reads, no lock.
  int traceLevel(int group) const { return m_TraceLevels[group]; }
  bool textMode() const { return m_Buffer.active() && m_Buffer.mode() == CyclicBuffer::kModeText; }

  CyclicBuffer& buffer() { return m_Buffer; }
  u8* mappingAddress() const { return m_pMapping; }
  u64 mappingLength() const { return m_MappingLength; }

 private:
  void unmap();

  u8* m_pMapping;
  u64 m_MappingLength;
  CyclicBuffer m_Buffer;
  int m_TraceLevels[kLogGroupCount];
  CSysCriticalSection m_IdLock;
  int m_IdCounter;
};

extern TRQ_SequenceTracer gl_TRQSeqTracer;
