/*
 * Pairs a mutex with a condition variable so that waiters recheck their condition at a notice or
 * time out.
 */
#include "Ostrevin/Files/WorkerWake.h"

#include <chrono>

void WorkerWake::notify() {
  { const std::lock_guard<std::mutex> lock(m_mutex); }
  m_notice.notify_all();
}

bool WorkerWake::waitReal(unsigned long milliseconds, const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_notice.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}
