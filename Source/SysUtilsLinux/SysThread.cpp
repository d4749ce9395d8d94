#include "SysUtils/SysThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "Utils/PrintLog.h"

namespace {

// The local time as "Mmm dd hh:mm:ss yyyy" (ctime_r without weekday and newline).
void NowText(char (&out)[32]) {
  std::time_t now = std::time(nullptr);
  char text[32];
  out[0] = '\0';
  if (!ctime_r(&now, text)) return;
  std::snprintf(out, sizeof out, "%.20s", text + 4);
}

void LogThreadEvent(const char* event, const char* name) {
  char now[32];
  NowText(now);
  LogPrintf("%s: %s Thread %s...(ProcessId=%ld PPId=%ld ThreadId=%ld (%ld))\n", now, name, event,
            static_cast<long>(getpid()), static_cast<long>(getppid()),
            static_cast<long>(pthread_self()), static_cast<long>(gettid()));
}

}  // namespace

// Not applied: threads inherit the creator's scheduling.
const int kSysThreadNormalPriority = 10;

void* SysThreadProcEntry(void* arg) {
  CSysThread* thread = static_cast<CSysThread*>(arg);
  // The function may free the object: keep what is needed afterwards.
  char name[CSysThread::kNameSize];
  std::memcpy(name, thread->m_Name, sizeof name);
  CSysThread::ThreadFunc fn = thread->m_pThreadFunc;
  void* fnArg = thread->m_pArg;

  LogThreadEvent("Started", name);
  int policy = 0;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  LogPrintf("\tpriority=%d, policy=%d\n", param.sched_priority, policy);

  if (fn) fn(fnArg);

  LogThreadEvent("Terminated", name);
  return nullptr;
}

CSysThread::CSysThread(const char* name, ThreadFunc fn, void* arg, bool)
    : m_hThread(0), m_ThreadId(0), m_Name{}, m_StartSema(0, 0), m_pArg(arg), m_pThreadFunc(fn) {
  std::snprintf(m_Name, sizeof m_Name, "%s", name ? name : "");
}

CSysThread::~CSysThread() {
  // A creator may still be inside the wait on the start semaphore.
  m_Handshake.lock();
  m_Handshake.unlock();
}

bool CSysThread::Create(unsigned stackSize, bool waitForStart) {
  if (m_hThread != 0) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
            pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED) == 0 &&
            (stackSize == 0 || pthread_attr_setstacksize(&attr, stackSize) == 0);
  if (ok) {
    m_Handshake.lock();
    pthread_t id = 0;
    ok = pthread_create(&id, &attr, SysThreadProcEntry, this) == 0;
    if (ok) {
      m_hThread = static_cast<std::uintptr_t>(id);
      if (waitForStart) m_StartSema.lock();
    }
    // Nothing below touches the object: the thread may free it from here on.
    m_Handshake.unlock();
  }
  pthread_attr_destroy(&attr);
  return ok;
}

bool CSysThread::CreateThread(int, unsigned, unsigned stackSize, void*) {
  return Create(stackSize, true);
}

bool SysCreateThread(int, unsigned, unsigned stackSize, CSysThread& thread) {
  return thread.Create(stackSize, false);
}

int CSysThread::TerminateThread() {
  if (m_hThread != 0) {
    const pthread_t id = static_cast<pthread_t>(m_hThread);
    if (pthread_cancel(id) != ESRCH) pthread_join(id, nullptr);
    m_hThread = 0;
  }
  return 1;
}
