/*
 * Switches sequence tracing on and off for the process and hands out trace-point ids. ndcc() reads
 * the settings and passes them to init(), which maps the shared area, gives it to the record
 * buffer and only then applies the group levels through set(). stop() works in the opposite order,
 * zeroing the levels first so that new trace points no longer pass their gates. Ids come from one
 * counter with its own lock.
 */
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Utils/ConfigFile.h"
#include "SysUtils/SysLogForms.h"
#include "SysUtils/SharedMemory.h"
#include "SysUtils/SysLockGuard.h"
#include "Utils/SysLog.h"

TRQ_SequenceTracer::TRQ_SequenceTracer()
    : m_pMapping(nullptr), m_MappingLength(0), m_TraceLevels{}, m_IdCounter(0) {}

TRQ_SequenceTracer::~TRQ_SequenceTracer() { stop(); }

int TRQ_SequenceTracer::ndcc(CConfigFile* file) {
  const char* const section = "Sequence";
  char log[256] = {};
  char key[64] = {};
  u64 sizeMiB = 0;
  // The current state supplies the defaults handed to the reads below, and it stands unchanged
  // when file is null.
  int enabled = m_pMapping ? 1 : 0;
  int mode = m_pMapping ? m_Buffer.mode() : kSysTraceModeUnmapped;
  int traceLevel = SeqTracerDefs::SequenceTraceLevel;
  if (file) {
    int capacity = 255;
    file->GetParamString(section, "Log", "", false, log, &capacity);
    capacity = 63;
    file->GetParamString(section, "Key", "", false, key, &capacity);
    file->GetParamUlonglong(section, "Size", 0, false, sizeMiB);
    file->GetParamBool(section, "Enabled", enabled != 0, false, enabled);
    file->GetParamInt(section, "Mode", mode, false, mode);
    file->GetParamInt(section, "TraceLevel", traceLevel, false, traceLevel);
  }
  SeqTracerDefs::SequenceTraceLevel = traceLevel;
  // Size is configured in MiB: 100 becomes 104857600 bytes.
  const unsigned long long size = static_cast<unsigned long long>(sizeMiB) * 1048576ull;
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "Sequence:\n");
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "\tEnabled=%d\n", enabled);
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "\tKey=%s\n", key);
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "\tSize=%llu\n", size);
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "\tLog=%s\n", log);
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "\tMode=%d\n", mode);
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "\tTraceLevel=%d\n", traceLevel);
  return init(enabled != 0, key, static_cast<long long>(size), log, mode);
}

int TRQ_SequenceTracer::init(bool enabled, const char* key, long long size, const char* log,
                             int mode) {
  if (!enabled) {
    stop();
    return 1;
  }
  // A running tracer keeps its area and mode; taking up a new key, size or mode needs stop()
  // first.
  if (m_Buffer.active()) {
    set(log);
    return 1;
  }
  // The record writers know these three layouts only.
  if (mode != CyclicBuffer::kModeText && mode != CyclicBuffer::kModeFormat &&
      mode != CyclicBuffer::kModeTyped) {
    std::printf("ERROR %s,%d: mode=%d is not supported.\n", "init", 101, mode);
    return 0;
  }
  // The keep flag stops the destructor of shm from unmapping the area that m_pMapping takes over
  // below.
  SharedMemory shm(key, true);
  shm.open();
  const long long mapped = static_cast<long long>(shm.size());
  // A size mismatch only warns; the buffer is set up with the length really mapped.
  if (mapped != size && gSysLog.GroupLevel(LOGUTIL) >= LOG_WARNING) {
    gSysLog.LogMsg(LOGUTIL, LOG_WARNING, 0,
                   "TRQ log size(%lld bytes) not equal to configuration value of size(%lld "
                   "bytes).\n",
                   mapped, size);
  }
  if (!shm.address()) {
    const int error = shm.lastError();
    char errorText[256];
    gSysLog.LogMsg(LOGUTIL, LOG_ERROR, 3992, "Failed to init TRQ log - error(%d - %s).\n", error,
                   SysErrorText(error, errorText, sizeof errorText));
    return 0;
  }
  // A mapping left from a set-up that could not start is replaced.
  unmap();
  m_pMapping = shm.address();
  m_MappingLength = shm.size();
  // On failure the members keep the mapping, and a later init() or stop() releases it.
  if (!m_Buffer.setup(m_pMapping, static_cast<i64>(m_MappingLength), mode)) return 0;
  set(log);
  return 1;
}

void TRQ_SequenceTracer::initLogGroup(const char* text, const char* groupName, int index) {
  if (!text || !groupName || index < 0 || index >= kLogGroupCount) return;
  const char* at = std::strstr(text, groupName);
  if (!at) return;
  at += std::strlen(groupName);
  if (*at != '=') return;
  // Parsing stops at the first non-digit, so "LOGFS=200 LOGBUF=100" gives 200 for LOGFS. A value
  // outside 0 to 255 leaves the level as it was.
  const long value = std::strtol(at + 1, nullptr, 10);
  if (value < 0 || value > 255) return;
  m_TraceLevels[index] = static_cast<int>(value);
  gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "\t%s=%d(%d)\n", groupName, static_cast<int>(value), index);
}

void TRQ_SequenceTracer::set(const char* text) {
  if (!text) return;
  char upper[256];
  // The upper-casing works on a copy, which holds at most 255 characters of the text.
  std::snprintf(upper, sizeof upper, "%s", text);
  for (char* c = upper; *c; ++c)
    *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  for (int g = 0; g < kLogGroupCount && LogGroupsStrArr[g]; ++g)
    initLogGroup(upper, LogGroupsStrArr[g], g);
}

int TRQ_SequenceTracer::stop() {
  for (int& level : m_TraceLevels) level = 0;
  // The buffer has to let go of the area before unmap() makes its addresses invalid.
  m_Buffer.teardown();
  unmap();
  return 1;
}

void TRQ_SequenceTracer::unmap() {
  if (m_pMapping) SharedMemory::Unmap(m_pMapping, m_MappingLength);
  // Clearing the members makes a repeated call harmless, as when the destructor follows an
  // explicit stop().
  m_pMapping = nullptr;
  m_MappingLength = 0;
}

void TRQ_SequenceTracer::inAssert() {
  if (SeqTracerDefs::SequenceTraceLevel & 8) m_Buffer.startQuota(kAssertQuota);
}

int TRQ_SequenceTracer::nextUnique() {
  CSysLockGuard guard(m_IdLock);
  return ++m_IdCounter;
}

unsigned TRQ_SequenceTracer::pointId(unsigned& rtb) {
  CSysLockGuard guard(m_IdLock);
  // The id is read again under the lock because another thread may have set it since FirePoint()
  // saw 0; a second id would split one point in two.
  unsigned id = __atomic_load_n(&rtb, __ATOMIC_ACQUIRE);
  if (id == 0) {
    id = static_cast<unsigned>(++m_IdCounter);
    __atomic_store_n(&rtb, id, __ATOMIC_RELEASE);
  }
  return id;
}
