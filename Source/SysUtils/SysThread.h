// CSysThread: one detached POSIX thread and the handshake that starts it.
//
// The object keeps the thread's name (cut to 79 characters), its function and the
// argument for it; it creates no thread until CreateThread. The thread runs
// SysThreadProcEntry, which logs its start and end around the function. The
// thread function must post StartSema() as its first step (after its own set-up):
// CreateThread returns only once it has, so a function that never posts blocks its
// creator for ever. The argument must outlive the thread. The object may be
// destroyed by its own thread once the start semaphore has been posted (the
// destructor waits, if need be, until the creator has left CreateThread); the
// destructor neither stops nor joins the thread.
#pragma once

#include <pthread.h>

#include "SysUtils/SysCriticalSection.h"
#include "SysUtils/SysSema4.h"

class CSysThread;

// The body of every thread; arg is the CSysThread. Returns null.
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

  // Creates the thread (detached, inheriting the creator's scheduling; stackSize 0
  // takes the system default) and waits until it has posted StartSema(). The
  // priority and the flags are not applied. False when the object already has a
  // thread or the system refuses one.
  bool CreateThread(int priority, unsigned flags, unsigned stackSize);
  // Cancels the thread, if any, joins it unless it no longer exists, and returns
  // the object to idle; 1.
  int TerminateThread();
  // Both: whether the object has a thread; the second does not wait.
  bool IsActive() const { return m_hThread != 0; }
  bool Wait4Thread2Terminate(unsigned) const { return m_hThread != 0; }

  const char* Name() const { return m_Name; }
  pthread_t ThreadId() const { return m_hThread; }
  // The start handshake: the thread function posts it.
  CSysSema4& StartSema() { return m_StartSema; }

 private:
  friend void* SysThreadProcEntry(void* arg);
  friend bool SysCreateThread(int, unsigned, unsigned, CSysThread&);

  bool Create(unsigned stackSize, bool waitForStart);

  pthread_t m_hThread;
  char m_Name[kNameSize];
  CSysSema4 m_StartSema;
  void* m_pArg;
  ThreadFunc m_pThreadFunc;
  // Held by CreateThread from before the thread exists until its wait is over,
  // so that a thread that frees its own object cannot destroy the start
  // semaphore while the creator is still inside the wait on it.
  CSysCriticalSection m_Handshake;
};
