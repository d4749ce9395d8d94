// The Windows system layer's threads, thread register, clock and start-up:
// the register's indexes and its complaint about an unregistered thread, the
// clock's arithmetic and its origin before a restart, and a thread's start,
// lines and exit code.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <windows.h>

#include "SysUtils/SysClock.h"
#include "SysUtils/SysThread.h"
#include "SysUtils/SysUtils.h"
#include "SysUtils/ThrID2Indx.h"
#include "tests/syswin/support/WinTestDir.h"

namespace {

// Registering again replaces the calling thread's index with a higher one. The last check shows
// that another thread's registration, though later, leaves this thread's index as it was.
TEST(ThreadRegister, ASecondRegistrationGivesAHigherIndex) {
  ThrID2Indx::seti();
  const unsigned first = ThrID2Indx::geti();
  ThrID2Indx::seti();
  const unsigned second = ThrID2Indx::geti();
  EXPECT_GT(first, 0u);
  EXPECT_GT(second, first);
  unsigned other = 0;
  std::thread([&] {
    ThrID2Indx::seti();
    other = ThrID2Indx::geti();
  }).join();
  EXPECT_GT(other, second);
  EXPECT_EQ(ThrID2Indx::geti(), second);
}

TEST(ThreadRegister, AnUnregisteredThreadIsToldAndGetsZero) {
  unsigned index = 99;
  DWORD id = 0;
  // Descriptor 1 belongs to the whole process, so the capture also catches what the inner thread
  // prints. The join has to stay inside the captured call: it ensures that the message is written
  // before the output is restored.
  const std::string out = CaptureStdout([&] {
    std::thread([&] {
      id = GetCurrentThreadId();
      index = ThrID2Indx::geti();
    }).join();
  });
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(out, "Error: geti() failed (tid=" + std::to_string(id) + ").\n");
}

TEST(SysClock, MillisecondsFromCounterCounts) {
  const i64 tenMHz = 10000000, threeGHz = 3000000000;
  const i64 day = 86400;
  // Each case converts the counts between start and now into whole milliseconds, cut down and kept
  // to 32 bits. For example, 10000000 - 15000 = 9985000 counts at 10000 a millisecond are 998.5,
  // so 998 is expected.
  struct Case {
    const char* what;
    i64 start, now, frequency;
    u32 msec;
  } cases[] = {
      {"1 s at 10 MHz", 5, 5 + tenMHz, tenMHz, 1000},
      {"1.5 ms short of 1 s", 0, tenMHz - 15000, tenMHz, 998},
      {"1 s at 3 GHz", threeGHz, 2 * threeGHz, threeGHz, 1000},
      // The product of the counts and 1000 would pass 2^63 here.
      {"36 days at 3 GHz", 7, 7 + 36 * day * threeGHz, threeGHz, 3110400000u},
      {"36 days and 1 ms at 3 GHz", 0, 36 * day * threeGHz + threeGHz / 1000, threeGHz,
       3110400001u},
      {"2^32 ms and 5 ms wrap to 5", 0, (4294967296ll + 5) * (tenMHz / 1000), tenMHz, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CSysClock::MsecFromCounts(c.start, c.now, c.frequency), c.msec) << c.what;
}

// The clock's own reading falls between two readings of the same counter, so the converted values
// bound it from below and above without any timing tolerance. Before a restart the origin is count
// 0.
TEST(SysClock, CountsFromTheCounterOriginUntilRestarted) {
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  CSysClock clock;
  EXPECT_FALSE(clock.IsRunning());
  QueryPerformanceCounter(&before);
  const u32 sinceOrigin = clock.CurrentMsecTime();
  QueryPerformanceCounter(&after);
  EXPECT_GE(sinceOrigin, CSysClock::MsecFromCounts(0, before.QuadPart, frequency.QuadPart));
  EXPECT_LE(sinceOrigin, CSysClock::MsecFromCounts(0, after.QuadPart, frequency.QuadPart));

  // The new origin is taken after this reading, so the time since the restart can be at most the
  // span from here to the last reading. A lower bound would need a known delay.
  QueryPerformanceCounter(&before);
  EXPECT_EQ(clock.Restart(), 0);
  EXPECT_TRUE(clock.IsRunning());
  const u32 sinceRestart = clock.CurrentMsecTime();
  QueryPerformanceCounter(&after);
  EXPECT_LE(sinceRestart,
            CSysClock::MsecFromCounts(before.QuadPart, after.QuadPart, frequency.QuadPart));
}

TEST(SysUtilsInit, RestartsTheEngineClockAndAnswersZero) {
  EXPECT_EQ(SysUtilsInit(), 0);
  EXPECT_TRUE(gSystemClock.IsRunning());
}

// Shared by a test and the thread it starts. The thread's constructor takes the probe's address,
// so the pointer back to the thread can only be filled in afterwards, and this must happen before
// CreateThread because ProbeEntry dereferences it.
struct Probe {
  std::atomic<int> runs{0};
  CSysThread* thread = nullptr;
};

void* ProbeEntry(void* arg) {
  auto* probe = static_cast<Probe*>(arg);
  ++probe->runs;
  probe->thread->StartSema().set();
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(41));
}

TEST(SysThread, RunsTheEntryBetweenItsTwoLinesAndEndsWithItsResult) {
  Probe probe;
  CSysThread thread("Probe", ProbeEntry, &probe, false);
  probe.thread = &thread;
  std::string out;
  DWORD code = 0;
  // The thread is waited for inside the capture so that its closing line is caught too. A failed
  // ASSERT here leaves only the lambda, and the checks after it still run.
  out = CaptureStdout([&] {
    ASSERT_TRUE(thread.CreateThread(kSysThreadNormalPriority, 0, 0));
    // ThreadId() carries the handle to wait on, while SystemThreadId() is the number expected in
    // the printed line. The exit code is read after the wait, since a running thread would report
    // STILL_ACTIVE instead of 41.
    const HANDLE handle = reinterpret_cast<HANDLE>(thread.ThreadId());
    ASSERT_EQ(WaitForSingleObject(handle, 30000), WAIT_OBJECT_0);
    GetExitCodeThread(handle, &code);
  });
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(code, 41u);
  EXPECT_EQ(out, "Probe Thread Started...(ThreadId=" + std::to_string(thread.SystemThreadId()) +
                     ")\nProbe Thread Terminated.\n");
}

TEST(SysThread, ASecondCreateAnswersFalseAndStartsNothing) {
  Probe probe;
  CSysThread thread("Once", ProbeEntry, &probe, false);
  probe.thread = &thread;
  CaptureStdout([&] {
    ASSERT_TRUE(thread.CreateThread(kSysThreadNormalPriority, 0, 0));
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread.ThreadId()), 30000);
    EXPECT_FALSE(thread.CreateThread(kSysThreadNormalPriority, 0, 0));
    // Gives a thread started by mistake time to raise the run count before it is checked.
    Sleep(50);
  });
  EXPECT_EQ(probe.runs.load(), 1);
}

TEST(SysThread, ASuspendedStartWaitsForItsResume) {
  Probe probe;
  CSysThread thread("Held", ProbeEntry, &probe, false);
  probe.thread = &thread;
  CaptureStdout([&] {
    ASSERT_TRUE(thread.CreateThread(kSysThreadNormalPriority, CREATE_SUSPENDED, 0));
    const HANDLE handle = reinterpret_cast<HANDLE>(thread.ThreadId());
    // The timeout shows that the thread has not ended, and the run count of 0 that its entry has
    // not begun; only after ResumeThread may the count reach 1.
    EXPECT_EQ(WaitForSingleObject(handle, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(probe.runs.load(), 0);
    ResumeThread(handle);
    EXPECT_EQ(WaitForSingleObject(handle, 30000), WAIT_OBJECT_0);
  });
  EXPECT_EQ(probe.runs.load(), 1);
}

}  // namespace
