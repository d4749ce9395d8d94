// Utils::MemoryPagesCommiterTask: commits a memory range by reading one byte of
// every operating-system page of it on a thread of its own.
//
// The task owns its thread object and a copy of the range's description; it
// only reads the range, which must stay mapped until the commit has finished.
// The static start() makes a task that owns itself: it runs once and frees
// itself when its loop ends; nothing can stop it early or wait for it. A task
// started with the instance start() must have been made with new, for the same
// reason. The callback hears event CommitStarted before the first page and
// CommitFinished after the last, also for an empty range.
#pragma once

#include "SysUtils/SysThread.h"
#include "SysUtils/SysTypes.h"

namespace Utils {

// One range to commit.
struct MemoryPagesCommiter {
  unsigned char* m_pBase;
  u64 m_Size;
  u32 m_PageSize;
};

class MemoryPagesCommiterTask {
 public:
  enum EventTypes { CommitStarted = 0, CommitFinished = 1 };
  using Callback = void (*)(EventTypes, MemoryPagesCommiter*, const char* name);

  // Starts a self-freeing task for the range with the system's page size and
  // default_callback. True when its thread was started; message 3525 otherwise.
  static bool start(const char* name, unsigned char* base, unsigned long long size);
  // Logs the start and the end of a commit when the level of LOGBUF is 100 or more.
  static void default_callback(EventTypes event, MemoryPagesCommiter* range, const char* name);

  MemoryPagesCommiterTask(const char* name, unsigned char* base, unsigned long long size,
                          unsigned int pageSize, Callback callback);
  ~MemoryPagesCommiterTask();
  MemoryPagesCommiterTask(const MemoryPagesCommiterTask&) = delete;
  MemoryPagesCommiterTask& operator=(const MemoryPagesCommiterTask&) = delete;

  // Creates the thread, which commits the range and then frees the task.
  // Whether the thread was created.
  bool start();
  // The commit on the caller's thread, with both callback events.
  void run();
  const char* name() const { return m_Thread.Name(); }

  // Pages in a range: size / page size, rounded up.
  static u64 PageCount(const MemoryPagesCommiter& range);

 private:
  static void* ThreadEntry(void* arg);

  CSysThread m_Thread;
  Callback m_pCallback;
  MemoryPagesCommiter m_Commiter;
};

}  // namespace Utils
