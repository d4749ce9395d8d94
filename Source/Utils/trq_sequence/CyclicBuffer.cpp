/*
 * Appends trace records to a mapped area and goes back to the start of the record space when one
 * does not fit. Outside typed mode, toBuf2 takes the lock, raises the sequence number and calls
 * toBuf, which appends text or has the header object encode a binary record. No record is written
 * until setup succeeds. The append helpers and restart take no lock themselves and rely on the one
 * toBuf2 holds.
 */
#include "Utils/trq_sequence/CyclicBuffer.h"

#include <algorithm>
#include <cstring>

#include "SysUtils/ThrID2Indx.h"

CyclicBuffer::CyclicBuffer()
    : m_pBase(nullptr),
      m_Size(0),
      m_WritePos(0),
      m_bActive(false),
      m_WrapCount(0),
      m_Mode(0),
      m_RecordQuota(-1),
      m_Indent{},
      m_IndentStrings{},
      m_Sequence(0) {
  // String k is k tabs; string 10 is ten tabs and "...".
  for (int k = 0; k <= 10; ++k) {
    std::memset(m_IndentStrings[k], '\t', static_cast<size_t>(k));
    m_IndentStrings[k][k] = '\0';
  }
  // Ten tabs, three dots and the terminator take 14 of the row's 15 bytes.
  std::strcat(m_IndentStrings[10], "...");
}

CyclicBuffer::~CyclicBuffer() = default;

int CyclicBuffer::CurrentThreadIndex() { return static_cast<int>(ThrID2Indx::geti()); }

bool CyclicBuffer::setup(u8* base, i64 size, int mode) {
  CSysLockGuard guard(m_Lock);
  if (m_bActive) return false;
  m_pBase = base;
  m_Size = size;
  m_Mode = mode;
  // A refusal here or by the header leaves m_bActive false, so toBuf2 drops its records.
  if (size < 2) return false;
  std::memset(base, 0, static_cast<size_t>(size));
  if (mode == kModeFormat || mode == kModeTyped) {
    if (!m_pHeader) m_pHeader = std::make_unique<TRQ_SeqHeader>();
    if (!m_pHeader->start(base, static_cast<u64>(size))) return false;
    m_WritePos = static_cast<i64>(m_pHeader->sectionLength());
  } else {
    m_Size = size - 1;  // the last byte stays 0
    m_WritePos = 0;
  }
  m_bActive = true;
  m_WrapCount = 0;
  m_Sequence = 0;
  m_RecordQuota = -1;
  return true;
}

void CyclicBuffer::teardown() {
  CSysLockGuard guard(m_Lock);
  if (m_bActive) {
    m_bActive = false;
    if ((m_Mode == kModeFormat || m_Mode == kModeTyped) && m_pHeader) m_pHeader->stop();
    m_Mode = 0;
    m_WrapCount = 0;
    m_Sequence = 0;
    m_RecordQuota = -1;
  }
  // The area is about to be unmapped: nothing may point into it any more.
  m_pBase = nullptr;
  m_Size = 0;
  m_WritePos = 0;
}

void CyclicBuffer::startQuota(int quota) {
  CSysLockGuard guard(m_Lock);
  // Only an unlimited quota (-1) can be limited. A running or used-up one stays as it is until
  // setup or teardown resets it.
  if (m_RecordQuota == -1) m_RecordQuota = quota;
}

void CyclicBuffer::restart() {
  m_WritePos = (m_Mode == kModeFormat || m_Mode == kModeTyped)
                   ? static_cast<i64>(TRQ_SeqHeader::kSectionSize)
                   : 0;
  ++m_WrapCount;
}

int CyclicBuffer::indentLevel(int threadIndex) const {
  if (threadIndex < 0 || threadIndex >= kIndentThreads) return 0;
  return m_Indent[threadIndex];
}

u8 CyclicBuffer::recordLevel(int threadIndex) const {
  // Levels above 10 share the last indent string, so level 37 is recorded as 10.
  return static_cast<u8>(std::clamp(indentLevel(threadIndex), 0, 10));
}

const char* CyclicBuffer::indentString(int threadIndex) const {
  return m_IndentStrings[recordLevel(threadIndex)];
}

bool CyclicBuffer::inSprintf2(const char* format, va_list* args) {
  const i64 room = m_Size - m_WritePos;
  if (room <= 0) return false;
  va_list copy;
  // The copy leaves the caller's arguments unread, so the same list can be formatted again on a
  // retry.
  va_copy(copy, *args);
  const int n = std::vsnprintf(reinterpret_cast<char*>(m_pBase + m_WritePos),
                               static_cast<size_t>(room), format, copy);
  va_end(copy);
  // n excludes the terminator: with room 10, nine characters fit and ten fail. On failure the
  // position stays put and the next append overwrites the cut text.
  if (n < 0 || n >= room) return false;
  m_WritePos += n;
  return true;
}

void CyclicBuffer::appendText(const char* format, va_list* args) {
  if (inSprintf2(format, args)) return;
  restart();
  // A text too long even for the whole area is given up; the second restart lets the next append
  // begin at the start again.
  if (!inSprintf2(format, args)) restart();
}

int CyclicBuffer::inSprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendText(format, &args);
  va_end(args);
  return 1;
}

int CyclicBuffer::formatAttempt(unsigned id, const char* function, int line, int threadIndex,
                                const char* format, va_list* args) {
  if (!m_pHeader->find(id, function, line, format)) return -1;
  i64 room = m_Size - m_WritePos;
  // A tail of 127 bytes or less is not tried: it is zeroed, so no old record bytes remain there,
  // and the record goes to the start.
  if (room <= 127) {
    if (room > 0) std::memset(m_pBase + m_WritePos, 0, static_cast<size_t>(room));
    restart();
    room = m_Size - m_WritePos;
  }
  va_list copy;
  va_copy(copy, *args);
  const int used = m_pHeader->write(id, recordLevel(threadIndex), m_Sequence, threadIndex, format,
                                    m_pBase + m_WritePos, room, copy);
  va_end(copy);
  // Filling the room exactly also counts as failure, so the write position stays below m_Size
  // after a record.
  if (used > 0 && used < room) {
    m_WritePos += used;
    return 1;
  }
  restart();
  return 0;
}

bool CyclicBuffer::inSprintfHeader2(unsigned id, const char* function, int line, int threadIndex,
                                    const char* format, va_list* args) {
  return formatAttempt(id, function, line, threadIndex, format, args) == 1;
}

void CyclicBuffer::toBuf(int threadIndex, unsigned id, const char* function, int line,
                         const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (m_Mode == kModeText) {
    const unsigned long long seq = m_Sequence;
    if (format) {
      inSprintf("%s %llu. %s,%d tid=%d ", indentString(threadIndex), seq, function, line,
                threadIndex);
      // Prefix and message are separate appends, so a message that no longer fits moves to offset
      // 0 while its prefix stays behind.
      appendText(format, &args);
    } else {
      inSprintf("%s %llu. %s,%d tid=%d\n", indentString(threadIndex), seq, function, line,
                threadIndex);
    }
  } else if (formatAttempt(id, function, line, threadIndex, format, &args) == 0) {
    // Only result 0 is worth a second try, now from the start of the record space; -1 means no
    // descriptor was found.
    inSprintfHeader2(id, function, line, threadIndex, format, &args);
  }
  va_end(args);
}

i64 CyclicBuffer::writePosition() {
  CSysLockGuard guard(m_Lock);
  return m_WritePos;
}

i64 CyclicBuffer::size() {
  CSysLockGuard guard(m_Lock);
  return m_Size;
}

int CyclicBuffer::wrapCount() {
  CSysLockGuard guard(m_Lock);
  return m_WrapCount;
}

int CyclicBuffer::recordQuota() {
  CSysLockGuard guard(m_Lock);
  return m_RecordQuota;
}

u64 CyclicBuffer::sequence() {
  CSysLockGuard guard(m_Lock);
  return m_Sequence;
}
