/*
 * Measures the time elapsed since a stored start, with gettimeofday as the source. The constructor
 * and Restart() both store a start, so readings are usable before any Restart(). This is the wall
 * clock: a change of the system time shifts the readings and can make them negative.
 */
#include "SysUtils/SysClock.h"

#include <sys/time.h>

namespace {
timeval StartTime(i64 sec, i64 usec) {
  timeval start{};
  start.tv_sec = static_cast<time_t>(sec);
  start.tv_usec = static_cast<suseconds_t>(usec);
  return start;
}
}  // namespace

CSysClock::CSysClock()
    : m_bRunning(0),
      m_StartSec(0),
      m_StartUsec(0),
      m_Frequency(0),
      m_StartCount(0),
      m_CurrentMsec(0),
      CurrentFileTime(0) {
  timeval now{};
  gettimeofday(&now, nullptr);
  m_StartSec = now.tv_sec;
  m_StartUsec = now.tv_usec;
}

int CSysClock::Restart() {
  timeval now{};
  int result = gettimeofday(&now, nullptr);
  m_StartSec = now.tv_sec;
  m_StartUsec = now.tv_usec;
  m_bRunning = 1;
  return result;
}

i64 CSysClock::CurrentNanoTime() const {
  timeval now{};
  gettimeofday(&now, nullptr);
  // 5 s and 250 us give 5,000,250,000 ns.
  i64 nowNs = static_cast<i64>(now.tv_sec) * 1000000000 + static_cast<i64>(now.tv_usec) * 1000;
  i64 startNs = m_StartSec * 1000000000 + m_StartUsec * 1000;
  return nowNs - startNs;
}

long double CSysClock::CurrentUsecTime() const {
  timeval now{};
  gettimeofday(&now, nullptr);
  long double nowUs = static_cast<long double>(now.tv_sec) * 1000000.0L + now.tv_usec;
  long double startUs = static_cast<long double>(m_StartSec) * 1000000.0L + m_StartUsec;
  return nowUs - startUs;
}

u32 CSysClock::CurrentMsecTime() const {
  timeval now{};
  gettimeofday(&now, nullptr);
  return MsecBetween(StartTime(m_StartSec, m_StartUsec), now);
}

u32 CSysClock::MsecBetween(const timeval& start, const timeval& now) {
  double msec =
      static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) * 0.001 -
      static_cast<double>(start.tv_sec) * 1000.0 - static_cast<double>(start.tv_usec) * 0.001;
  // The step through i64 makes a negative difference wrap, where a direct conversion to unsigned
  // would be undefined: -5.0 gives 4294967291. Fractions are cut, so 1.9 gives 1.
  return static_cast<u32>(static_cast<u64>(static_cast<i64>(msec)));
}
