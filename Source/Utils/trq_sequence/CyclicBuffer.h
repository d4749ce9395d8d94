// CyclicBuffer: the record area of the shared trace area and the writers of
// trace records into it.
//
// Owns the header object of the binary modes (created at the first binary set-up,
// kept until the buffer is destroyed), the buffer lock, the per-thread indentation
// levels and the record sequence number. It does not own the area: the tracer maps
// it, hands it over with setup() and takes it back with teardown() before
// unmapping. Every record is written completely under the buffer lock, so records
// of several threads never interleave and their sequence numbers follow their
// order in the area. Modes: 0 text, 1 format-driven binary, 3 typed binary.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "SysUtils/SysCriticalSection.h"
#include "SysUtils/SysLockGuard.h"
#include "SysUtils/SysTypes.h"
#include "Utils/trq_sequence/TRQ_SeqHeader.h"

class TabulationHelper;

class CyclicBuffer {
 public:
  static constexpr int kModeText = 0;
  static constexpr int kModeFormat = 1;
  static constexpr int kModeTyped = 3;
  static constexpr int kIndentThreads = 64;  // thread indexes 0..63 have a level
  static constexpr int kMaxIndentLevel = 1023;

  CyclicBuffer();
  ~CyclicBuffer();
  CyclicBuffer(const CyclicBuffer&) = delete;
  CyclicBuffer& operator=(const CyclicBuffer&) = delete;

  // Takes over a mapped area of size bytes in the given mode (0, 1 or 3) and
  // zero-fills it; true when the buffer became active. False when it is already
  // active, the area is under 2 bytes or the header cannot start on it.
  bool setup(u8* base, i64 size, int mode);
  // Turns the buffer off and forgets the area; the area's bytes are left as they are.
  void teardown();
  // With the record quota unlimited, limits it to `quota` more records.
  void startQuota(int quota);

  // One trace record of the point with this id (format null: a scope record).
  template <typename... T>
  void toBuf2(unsigned id, const char* function, int line, const char* format, T... args);

  // One record in text mode or format-driven mode; the buffer lock is held.
  void toBuf(int threadIndex, unsigned id, const char* function, int line, const char* format, ...);
  // One format-driven attempt at the write position; true when written.
  bool inSprintfHeader2(unsigned id, const char* function, int line, int threadIndex,
                        const char* format, va_list* args);
  // Text appends (text mode): inSprintf restarts and retries once at offset 0;
  // inSprintf2 is one attempt and says whether the whole text fitted.
  int inSprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool inSprintf2(const char* format, va_list* args);

  // Unlocked reads for the gates; exact values need the lock.
  bool active() const { return m_bActive; }
  int mode() const { return m_Mode; }

  // Values for tests and readers (taken under the lock).
  i64 writePosition();
  i64 size();
  int wrapCount();
  int recordQuota();
  u64 sequence();
  int indentLevel(int threadIndex) const;

  // The calling thread's index in the thread register.
  static int CurrentThreadIndex();

 private:
  friend class TabulationHelper;

  void restart();
  u8 recordLevel(int threadIndex) const;
  const char* indentString(int threadIndex) const;
  template <typename... T>
  void typedRecord(int threadIndex, unsigned id, const char* function, int line, const char* format,
                   T... args);
  // One format-driven attempt: 1 written, 0 failed (restarted), -1 no descriptor.
  int formatAttempt(unsigned id, const char* function, int line, int threadIndex,
                    const char* format, va_list* args);
  void appendText(const char* format, va_list* args);

  u8* m_pBase;
  i64 m_Size;
  i64 m_WritePos;
  bool m_bActive;
  int m_WrapCount;
  int m_Mode;
  int m_RecordQuota;
  std::unique_ptr<TRQ_SeqHeader> m_pHeader;
  CSysCriticalSection m_Lock;
  int m_Indent[kIndentThreads];
  char m_IndentStrings[11][15];
  u64 m_Sequence;
};

template <typename... T>
void CyclicBuffer::toBuf2(unsigned id, const char* function, int line, const char* format,
                          T... args) {
  const int threadIndex = CurrentThreadIndex();
  CSysLockGuard guard(m_Lock);
  if (!m_bActive || m_RecordQuota == 0) return;
  const i64 room = m_Size - m_WritePos;
  if (room <= 0) {
    std::printf("ERROR %s,%d: value of size(%lld) is wrong\n", "toBuf2", 316,
                static_cast<long long>(room));
    restart();
  } else {
    ++m_Sequence;
    if (m_Mode == kModeTyped)
      typedRecord(threadIndex, id, function, line, format, args...);
    else
      toBuf(threadIndex, id, function, line, format, args...);
  }
  if (m_RecordQuota > 0) --m_RecordQuota;
}

template <typename... T>
void CyclicBuffer::typedRecord(int threadIndex, unsigned id, const char* function, int line,
                               const char* format, T... args) {
  TRQ_SeqHeader::TRQ_SeqLineHelper* d = m_pHeader->find(id, function, line, format);
  if (!d) return;
  const i64 needed = 48 + ArgsWrapper<T...>::sizeArgs2Buf(d->codes, 0, args...);
  i64 room = m_Size - m_WritePos;
  if (room < needed) {
    restart();
    room = m_Size - m_WritePos;
  }
  const int used = m_pHeader->writeArgs(id, recordLevel(threadIndex), m_Sequence, threadIndex,
                                        format, m_pBase + m_WritePos, room, args...);
  if (used <= 0 || used >= room) {
    std::printf("ERROR %s,%d: output was truncated ??? - size(%lld)\n", "toBuf2", 289,
                static_cast<long long>(room));
    restart();
    return;
  }
  m_WritePos += used;
}
