#include "SysUtils/SysClock.h"


CSysClock::CSysClock() : m_bRunning(0), m_StartTime{}, m_CurrentMsec(0), CurrentFileTime(0) {
  gettimeofday(&m_StartTime, nullptr);
}

int CSysClock::Restart() {
  int result = gettimeofday(&m_StartTime, nullptr);
  m_bRunning = 1;
  return result;
}

i64 CSysClock::CurrentNanoTime() const {
  timeval now{};
  gettimeofday(&now, nullptr);
  i64 nowNs = static_cast<i64>(now.tv_sec) * 1000000000 + static_cast<i64>(now.tv_usec) * 1000;
  i64 startNs = static_cast<i64>(m_StartTime.tv_sec) * 1000000000 +
                static_cast<i64>(m_StartTime.tv_usec) * 1000;
  return nowNs - startNs;
}

long double CSysClock::CurrentUsecTime() const {
  timeval now{};
  gettimeofday(&now, nullptr);
  long double nowUs = static_cast<long double>(now.tv_sec) * 1000000.0L + now.tv_usec;
  long double startUs =
      static_cast<long double>(m_StartTime.tv_sec) * 1000000.0L + m_StartTime.tv_usec;
  return nowUs - startUs;
}

u32 CSysClock::CurrentMsecTime() const {
  timeval now{};
  gettimeofday(&now, nullptr);
  return MsecBetween(m_StartTime, now);
}

u32 CSysClock::MsecBetween(const timeval& start, const timeval& now) {
  double msec = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) * 0.001 -
                static_cast<double>(start.tv_sec) * 1000.0 -
                static_cast<double>(start.tv_usec) * 0.001;
  return static_cast<u32>(static_cast<u64>(static_cast<i64>(msec)));
}
