/*
 * Touches each page of a memory range from a separate thread, reporting the start and the end
 * through a callback. The static start() allocates a task and launches its thread; ThreadEntry
 * signals the creator, calls run() and deletes the task. Ownership therefore passes to the new
 * thread once it has been created.
 */
#include "SysUtils/MemoryPagesCommiterTask.h"

#include "SysUtils/SysUtils.h"
#include "Utils/SysLog.h"
#include "SysUtils/ThrID2Indx.h"

namespace Utils {

// Handing out `this` this early is harmless, since the thread is created only by start(), after
// all members are set.
MemoryPagesCommiterTask::MemoryPagesCommiterTask(const char* name, unsigned char* base,
                                                 unsigned long long size, unsigned int pageSize,
                                                 Callback callback)
    : m_Thread(name, ThreadEntry, this, false),
      m_pCallback(callback),
      m_Commiter{base, size, pageSize} {}

MemoryPagesCommiterTask::~MemoryPagesCommiterTask() = default;

bool MemoryPagesCommiterTask::start(const char* name, unsigned char* base,
                                    unsigned long long size) {
  auto* task = new MemoryPagesCommiterTask(name, base, size, SysPageSize(), default_callback);
  // No thread exists on failure, so the task is still owned here; its name is logged before it is
  // deleted.
  if (!task->start()) {
    gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3525, "Failed to start '%s' thread. \n", task->name());
    delete task;
    return false;
  }
  // The task may already have freed itself.
  return true;
}

bool MemoryPagesCommiterTask::start() {
  return m_Thread.CreateThread(kSysThreadNormalPriority, 0, 0);
}

// A partial last page counts as a whole one: 10000 bytes in pages of 4096 give 2 + 1 = 3, and 8192
// bytes give 2. A page size of 0 gives 0, which avoids dividing by zero.
u64 MemoryPagesCommiterTask::PageCount(const MemoryPagesCommiter& range) {
  if (range.m_PageSize == 0) return 0;
  return range.m_Size / range.m_PageSize + (range.m_Size % range.m_PageSize != 0 ? 1 : 0);
}

void MemoryPagesCommiterTask::run() {
  if (m_pCallback) m_pCallback(CommitStarted, &m_Commiter, name());
  u64 pages = PageCount(m_Commiter);
  // The volatile qualifier keeps the compiler from dropping reads whose values are unused.
  const volatile unsigned char* base = m_Commiter.m_pBase;
  for (u64 i = 0; i < pages; ++i) {
    (void)base[i * m_Commiter.m_PageSize];
  }
  if (m_pCallback) m_pCallback(CommitFinished, &m_Commiter, name());
}

void* MemoryPagesCommiterTask::ThreadEntry(void* arg) {
  auto* task = static_cast<MemoryPagesCommiterTask*>(arg);
  // Registered before the handshake, so the index exists once the creator goes on.
  ThrID2Indx::seti();
  task->m_Thread.StartSema().set();
  task->run();
  // Must come last: run() uses the range, the callback and the thread's name, all of which die
  // with the task.
  delete task;
  return nullptr;
}

void MemoryPagesCommiterTask::default_callback(EventTypes event, MemoryPagesCommiter* range,
                                               const char* name) {
  if (!range || gSysLog.GroupLevel(LOGBUF) < LOG_REPORT) return;
  // Bytes to units of 1048576: a range of 8388608 bytes is logged as 8.00.
  float mib = static_cast<float>(range->m_Size) / 1048576.0f;
  if (event == CommitStarted) {
    gSysLog.LogMsgNoAlloc(
        LOGBUF, LOG_REPORT, 0, "Started to commit %.2f MB of memory (system pages %llu) for %s\n",
        static_cast<double>(mib), static_cast<unsigned long long>(PageCount(*range)), name);
  } else if (event == CommitFinished) {
    gSysLog.LogMsgNoAlloc(LOGBUF, LOG_REPORT, 0, "Stopped to commit %.2f MB of memory for %s\n",
                          static_cast<double>(mib), name);
  }
}

}  // namespace Utils
