// CSysThread: one system thread and the handshake that starts it.
//
// The object keeps the thread's name (cut to 79 characters), its function and the
// argument for it; it creates no thread until CreateThread. The thread runs
// SysThreadProcEntry around the function. The thread function must post
// StartSema() as its first step (after its own set-up).
//
// Linux: a detached POSIX thread; SysThreadProcEntry logs its start and end, and
// CreateThread returns only once the function has posted the start semaphore, so
// a function that never posts blocks its creator for ever. The object may be
// destroyed by its own thread once it has posted (the destructor waits, if need
// be, until the creator has left CreateThread).
// Windows: a C runtime thread started suspended, given its priority and resumed;
// SysThreadProcEntry prints its start and end on standard output, CreateThread
// does not wait for the start semaphore, and the function's result becomes the
// thread's exit code. The object may be destroyed by its own thread at any time;
// the destructor closes the thread's handle.
//
// The argument must outlive the thread. The destructor neither stops nor joins
// the thread.
#pragma once

#include <cstdint>

#include "SysUtils/SysCriticalSection.h"
#include "SysUtils/SysSema4.h"

class CSysThread;

// The priority that callers ask for: the platform's normal one (10 on Linux,
// where it is not applied; THREAD_PRIORITY_NORMAL, 0, on Windows).
extern const int kSysThreadNormalPriority;

// The body of every thread; arg is the CSysThread (Linux) or the thread's start
// record (Windows). Returns null on Linux; on Windows it ends the thread.
void* SysThreadProcEntry(void* arg);
// Creates the thread like CreateThread but does not wait for the start
// semaphore. False when the object already has a thread or the system refuses.
bool SysCreateThread(int priority, unsigned flags, unsigned stackSize, CSysThread& thread);

class CSysThread {
 public:
  using ThreadFunc = void* (*)(void*);
  static constexpr int kNameSize = 80;

  // The boolean has no effect.
  CSysThread(const char* name, ThreadFunc fn, void* arg, bool);
  virtual ~CSysThread();
  CSysThread(const CSysThread&) = delete;
  CSysThread& operator=(const CSysThread&) = delete;

  // Creates the thread (stackSize 0 takes the system default). False when the
  // object already has a thread or the system refuses one. Linux: detached,
  // inheriting the creator's scheduling (priority, flags and security are not
  // applied), and it waits until the thread has posted StartSema(). Windows: the
  // flags (CREATE_SUSPENDED, 4, leaves the thread suspended), the priority and
  // the security attributes are applied.
  bool CreateThread(int priority, unsigned flags, unsigned stackSize, void* security = nullptr);
  // Cancels the thread, if any, joins it unless it no longer exists, and returns
  // the object to idle; 1.
  int TerminateThread();
  // Both: whether the object has a thread; the second does not wait.
  bool IsActive() const { return m_hThread != 0; }
  bool Wait4Thread2Terminate(unsigned) const { return m_hThread != 0; }

  const char* Name() const { return m_Name; }
  // Linux: the POSIX thread id; Windows: the thread's handle.
  std::uintptr_t ThreadId() const { return m_hThread; }
  // Windows: the system thread id (0 on Linux).
  unsigned SystemThreadId() const { return m_ThreadId; }
  // The start handshake: the thread function posts it.
  CSysSema4& StartSema() { return m_StartSema; }

 private:
  friend void* SysThreadProcEntry(void* arg);
  friend bool SysCreateThread(int, unsigned, unsigned, CSysThread&);

  bool Create(unsigned stackSize, bool waitForStart);

  std::uintptr_t m_hThread;
  unsigned m_ThreadId;
  char m_Name[kNameSize];
  CSysSema4 m_StartSema;
  void* m_pArg;
  ThreadFunc m_pThreadFunc;
  // Held by CreateThread from before the thread exists until its wait is over,
  // so that a thread that frees its own object cannot destroy the start
  // semaphore while the creator is still inside the wait on it.
  CSysCriticalSection m_Handshake;
};
