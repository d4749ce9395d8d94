/*
 * Runs one-shot timers from a table sorted by expiry. Setting an entry gives the caller a ticket
 * number; the timer thread wakes about every 100 ms, takes due entries off the front and calls
 * their functions. The table and its count are changed under m_Lock, while an atomic flag keeps
 * the thread going. Destruction clears the flag, waits for the thread's last post and then frees
 * what is left.
 */
#include "SysUtils/SysTimer.h"

#include <chrono>
#include <thread>

#include "Utils/PrintLog.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"

namespace {
// The next ticket to hand out; kNoTicket is never handed out.
u32 s_NextTicket = 0;
}  // namespace

CSysTimer::CSysTimer(bool startThread)
    : m_ThreadDone(0, 0),
      m_Thread("TimerThread", TimerThread, this, false),
      m_bRunning(false),
      m_Entries(0) {
  if (!startThread) return;
  // Set before the thread exists, or it could find the flag clear and leave at once.
  m_bRunning = true;
  m_Thread.CreateThread(kSysThreadNormalPriority, 0, 0);
}

CSysTimer::~CSysTimer() {
  m_bRunning = false;
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  // The thread still reads the table until it has seen the flag clear.
  if (m_Thread.IsActive()) m_ThreadDone.lock();
  FreeEntries();
}

// Pending entries go without a call to their functions, and the callers' ticket variables keep
// their old numbers.
void CSysTimer::FreeEntries() {
  m_Lock.lock();
  for (TIMER_TABLE_STRUCT* entry : m_Table) delete entry;
  m_Table.clear();
  m_Entries = 0;
  m_Lock.unlock();
}

int CSysTimer::tmr_set_entry(char type, void (*fn)(void*), void* arg, int value, u32 delay,
                             u32* ticket) {
  m_Lock.lock();
  if (ticket && *ticket != kNoTicket) {
    LogPrintf("tmr_set_entry: Error - Found a non-free ticket(%d).\n", static_cast<int>(*ticket));
  }
  // After 0xFFFFFFFE the counter reaches kNoTicket, so numbering starts again at 0.
  if (s_NextTicket == kNoTicket) {
    LogPrintf("tmr_set_entry: Note - Timer Index Loop.\n");
    s_NextTicket = 0;
  }
  auto* entry =
      new TIMER_TABLE_STRUCT{delay + gSystemClock.m_CurrentMsec, type, value, arg, fn, ticket};
  m_Table.insert(entry);
  ++m_Entries;
  // Stored under the lock; otherwise the entry could fire first and its kNoTicket be overwritten
  // with a stale number.
  if (ticket) *ticket = s_NextTicket;
  ++s_NextTicket;
  m_Lock.unlock();
  return 0;
}

int CSysTimer::tmr_reset_entry(u32* ticket, void** arg) {
  if (!ticket) return 0;
  m_Lock.lock();
  if (*ticket != kNoTicket) {
    // An entry holds no number of its own, so the scan compares the values behind the entries'
    // ticket pointers.
    auto it = m_Table.begin();
    while (it != m_Table.end() && !((*it)->ticket && *(*it)->ticket == *ticket)) ++it;
    if (it == m_Table.end()) {
      LogPrintf("tmr_reset_entry: Error - Can't Find entry in timer table (entry = %ld) \n",
                static_cast<long>(*ticket));
    } else {
      TIMER_TABLE_STRUCT* entry = *it;
      if (arg) *arg = entry->arg;
      m_Table.erase(it);
      delete entry;
      --m_Entries;
    }
    *ticket = kNoTicket;
  }
  m_Lock.unlock();
  return 0;
}

int CSysTimer::tmr_start() {
  m_bRunning = true;
  m_Thread.CreateThread(kSysThreadNormalPriority, 0, 0);
  return 0;
}

int CSysTimer::tmr_stop() {
  m_bRunning = false;
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  return 0;
}

int CSysTimer::tmr_clear() {
  FreeEntries();
  return 0;
}

int CSysTimer::tmr_check() {
  while (m_bRunning) {
    tmr_fire_due();
    std::this_thread::sleep_for(std::chrono::microseconds(100000));
  }
  return 0;
}

int CSysTimer::tmr_fire_due() {
  m_Lock.lock();
  while (!m_Table.empty()) {
    // Taken afresh each time, since a callback may have changed the table while it was unlocked.
    // With the clock at 5000, an expiry of 5099 fires and 5100 ends the loop.
    auto it = m_Table.begin();
    TIMER_TABLE_STRUCT* entry = *it;
    // In 64 bits, so that "now + 99" cannot wrap.
    if (static_cast<u64>(entry->expiry) > static_cast<u64>(gSystemClock.m_CurrentMsec) + 99) {
      break;
    }
    // Clearing the ticket and unlinking the entry come before the callback, which may then set a
    // new timer on the same variable, and no reset can delete the entry in use.
    if (entry->ticket) *entry->ticket = kNoTicket;
    m_Table.erase(it);
    --m_Entries;
    if (entry->type != 'M' && entry->fn) {
      m_Lock.unlock();
      entry->fn(entry->arg);
      m_Lock.lock();
    }
    delete entry;
  }
  m_Lock.unlock();
  return 0;
}

int CSysTimer::EntryCount() {
  m_Lock.lock();
  int count = m_Entries;
  m_Lock.unlock();
  return count;
}

void* CSysTimer::TimerThread(void* arg) {
  auto* table = static_cast<CSysTimer*>(arg);
  // On Linux CreateThread blocks its caller until this post.
  table->m_Thread.StartSema().set();
  if (table->tmr_check() < 0) LogPrintf("TimerProc: Error - failed in tmr_check. \n");
  table->m_ThreadDone.set();
  return nullptr;
}

int sys_timer_init() {
  if (!gpSysTimer) gpSysTimer = new CSysTimer();
  return 0;
}

int sys_timer_test() { return 0; }

void sys_to(void*) { gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "In sys_to()\n"); }

void sys_to2(void*) { gSysLog.SysLogMsg(LOGUTIL, LOG_ERROR, "In sys_to2()\n"); }
