#include "SysUtils/SysThread.h"

#include <cstdio>
#include <cstring>

#include <process.h>
#include <windows.h>

namespace {

// What a joinable start would wait on; no start in this build is joinable, so
// both events stay null.
struct SyncRecord {
  void* arg;
  HANDLE started;
  HANDLE ended;
};

// Allocated per start and owned by the new thread. The name is a copy: the
// thread function may free the CSysThread before the end line is printed.
struct StartRecord {
  int joinable;
  SyncRecord* sync;
  CSysThread::ThreadFunc fn;
  char name[CSysThread::kNameSize];
};

unsigned __stdcall ThreadStart(void* record) {
  SysThreadProcEntry(record);
  return 0;
}

void FreeRecord(StartRecord* record) {
  if (record->sync->started) CloseHandle(record->sync->started);
  if (record->sync->ended) CloseHandle(record->sync->ended);
  delete record->sync;
  delete record;
}

}  // namespace

const int kSysThreadNormalPriority = THREAD_PRIORITY_NORMAL;

void* SysThreadProcEntry(void* arg) {
  auto* record = static_cast<StartRecord*>(arg);
  void* fnArg = record->joinable ? static_cast<void*>(record->sync) : record->sync->arg;
  std::printf("%s Thread Started...(ThreadId=%ld)\n", record->name,
              static_cast<long>(GetCurrentThreadId()));
  std::fflush(stdout);
  void* result = record->fn ? record->fn(fnArg) : nullptr;
  std::printf("%s Thread Terminated.\n", record->name);
  std::fflush(stdout);
  if (record->joinable && record->sync->ended) SetEvent(record->sync->ended);
  FreeRecord(record);
  _endthreadex(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(result)));
  return nullptr;
}

CSysThread::CSysThread(const char* name, ThreadFunc fn, void* arg, bool)
    : m_hThread(0), m_ThreadId(0), m_Name{}, m_StartSema(0, 0), m_pArg(arg), m_pThreadFunc(fn) {
  std::snprintf(m_Name, sizeof m_Name, "%s", name ? name : "");
}

CSysThread::~CSysThread() {
  if (m_hThread != 0) CloseHandle(reinterpret_cast<HANDLE>(m_hThread));
  m_hThread = 0;
  m_ThreadId = 0;
}

// A refused thread answers false (0), so that the caller can report it instead of
// resuming a handle that is not valid.
bool CSysThread::CreateThread(int priority, unsigned flags, unsigned stackSize, void* security) {
  auto* record = new StartRecord{0, new SyncRecord{m_pArg, nullptr, nullptr}, m_pThreadFunc, {}};
  std::memcpy(record->name, m_Name, sizeof record->name);
  if (m_hThread != 0) {
    FreeRecord(record);
    return false;
  }
  unsigned id = 0;
  const std::uintptr_t started =
      _beginthreadex(static_cast<SECURITY_ATTRIBUTES*>(security), stackSize, ThreadStart, record,
                     flags | CREATE_SUSPENDED, &id);
  if (started == 0) {
    FreeRecord(record);
    return false;
  }
  m_hThread = started;
  m_ThreadId = id;
  const HANDLE handle = reinterpret_cast<HANDLE>(started);
  SetThreadPriority(handle, priority);
  // Nothing below touches the object: once resumed, the thread may free it.
  if ((flags & CREATE_SUSPENDED) == 0) ResumeThread(handle);
  return true;
}

bool SysCreateThread(int priority, unsigned flags, unsigned stackSize, CSysThread& thread) {
  return thread.CreateThread(priority, flags, stackSize);
}

int CSysThread::TerminateThread() {
  if (m_hThread != 0) {
    ::TerminateThread(reinterpret_cast<HANDLE>(m_hThread), 0);
    WaitForSingleObject(reinterpret_cast<HANDLE>(m_hThread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(m_hThread));
    m_hThread = 0;
    m_ThreadId = 0;
  }
  return 1;
}
