/*
 * Measures elapsed time with the performance counter, scaling count differences to the unit asked
 * for. The constructor reads the frequency but leaves the start count at 0, so Restart() must run
 * before readings refer to a chosen start.
 */
#include "SysUtils/SysClock.h"

#include <windows.h>

namespace {
i64 CounterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

i64 CounterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Kept at 1 or more because the readings divide by it.
  return frequency.QuadPart > 0 ? frequency.QuadPart : 1;
}

// delta counts in units of 1/unitsPerSecond, without a product beyond 64 bits.
i64 Scaled(i64 delta, i64 frequency, i64 unitsPerSecond) {
  // Whole seconds and the remainder are scaled apart. For 25,000,000 counts at 10,000,000 per
  // second, in milliseconds: 2 * 1000 + 5,000,000 * 1000 / 10,000,000 = 2500.
  return (delta / frequency) * unitsPerSecond + (delta % frequency) * unitsPerSecond / frequency;
}
}  // namespace

CSysClock::CSysClock()
    : m_bRunning(0),
      m_StartSec(0),
      m_StartUsec(0),
      m_Frequency(CounterFrequency()),
      m_StartCount(0),
      m_CurrentMsec(0),
      CurrentFileTime(0) {}

int CSysClock::Restart() {
  m_StartCount = CounterNow();
  m_bRunning = 1;
  return 0;
}

i64 CSysClock::CurrentNanoTime() const {
  return Scaled(CounterNow() - m_StartCount, m_Frequency, 1000000000);
}

long double CSysClock::CurrentUsecTime() const {
  return static_cast<long double>(CounterNow() - m_StartCount) * 1000000.0L /
         static_cast<long double>(m_Frequency);
}

u32 CSysClock::CurrentMsecTime() const {
  return MsecFromCounts(m_StartCount, CounterNow(), m_Frequency);
}

u32 CSysClock::MsecFromCounts(i64 start, i64 now, i64 frequency) {
  if (frequency <= 0) return 0;
  return static_cast<u32>(static_cast<u64>(Scaled(now - start, frequency, 1000)));
}
