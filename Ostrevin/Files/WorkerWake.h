// WorkerWake: what a worker thread waits for, with a longest wait, so that it
// goes on as soon as what it waits for has happened instead of sleeping out
// its polling interval: the file thread's wait for its engine's end, the
// task thread's wait for a free slot.
//
// The thread that makes the awaited thing true (stores the state a waiter's
// condition reads) calls notify() after it, and every waiting thread checks
// its condition again. The waits themselves go through WorkerClock::wait,
// which bounds them by the worker clock and calls waitReal() on the real
// one. Owns a mutex and a condition variable of the standard library; it
// must outlive every thread that waits on or notifies it. Any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class WorkerWake {
 public:
  WorkerWake() = default;
  WorkerWake(const WorkerWake&) = delete;
  WorkerWake& operator=(const WorkerWake&) = delete;

  // Wakes every thread waiting now. Taking the lock first means a waiter
  // that has just found its condition false is already waiting when the
  // notice comes, so none is lost.
  void notify();
  // Returns once `ready()` holds (looked at under the lock, at once and at
  // each notice) or `milliseconds` of real time have passed; what `ready()`
  // said last.
  bool waitReal(unsigned long milliseconds, const std::function<bool()>& ready);

 private:
  std::mutex m_mutex;
  std::condition_variable m_notice;
};
