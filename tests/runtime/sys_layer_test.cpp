// The system layer: semaphores, threads and their start handshake, the thread
// register, page commit, the clock's millisecond arithmetic, assertions and the
// program name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "SysUtils/LockSema4.h"
#include "SysUtils/MemoryPagesCommiterTask.h"
#include "Utils/PrintLog.h"
#include "SysUtils/ProductName4Log.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "SysUtils/SysSema4.h"
#include "SysUtils/SysThread.h"
#include "SysUtils/SysUtils.h"
#include "tests/support/TestDir.h"
#include "SysUtils/ThrID2Indx.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"
#include "tests/support/PrintLogScope.h"

namespace {

// Lines of the log once one of them contains `needle` (threads finish their
// log lines after the test has heard from them).
std::vector<std::string> LogLinesOnce(const TestDir& dir, const std::string& needle) {
  // Waits at most about 10 seconds, 2000 rounds of 5 ms. If the text never appears, the lines
  // found so far are returned, so the caller's checks fail instead of the test hanging.
  for (int i = 0; i < 2000; ++i) {
    std::string text = TestDir::ReadFile(dir.file("Revert.log"));
    if (text.find(needle) != std::string::npos) return TextLines(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return TextLines(TestDir::ReadFile(dir.file("Revert.log")));
}

// --- semaphores ----------------------------------------------------------

TEST(SysSema4, CountsTryLockAndError) {
  // Starts with two units. The calls down to the failed try_lock use them up, unlock and set each
  // give one back, and obtain(1) takes one again. reset then drops the remaining unit, and pulse
  // leaves the count at 0.
  CSysSema4 sem(2, 0);
  EXPECT_EQ(sem.get_count(), 2);
  EXPECT_TRUE(sem.try_lock());
  EXPECT_EQ(sem.error(), 0);
  EXPECT_TRUE(sem.lock());
  EXPECT_EQ(sem.get_count(), 0);
  EXPECT_FALSE(sem.try_lock());  // never waits
  EXPECT_EQ(sem.error(), -1);    // the failed call's result, cleared by reading it
  EXPECT_EQ(sem.error(), 0);
  EXPECT_EQ(sem.unlock(), 1);
  EXPECT_EQ(sem.set(), 1);
  EXPECT_EQ(sem.get_count(), 2);
  EXPECT_TRUE(sem.obtain(1));
  EXPECT_EQ(sem.reset(), 1);
  EXPECT_EQ(sem.get_count(), 0);
  EXPECT_EQ(sem.pulse(), 1);
  EXPECT_EQ(sem.get_count(), 0);

  // Starts with one unit and so works as a lock. It is not recursive: the second try_lock fails
  // although the same thread holds it.
  CLockSema4 lock;
  EXPECT_EQ(lock.get_count(), 1);
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  EXPECT_EQ(lock.get_count(), 1);
}

TEST(SysSema4, NegativeCountFailsInitialisationAndEveryWait) {
  CSysSema4 sem(-1, 0);
  EXPECT_NE(sem.error(), 0);
  // After a failed initialisation lock returns false at once; a semaphore merely without units
  // would block here.
  EXPECT_FALSE(sem.lock());
  EXPECT_FALSE(sem.try_lock());
}

TEST(SysSema4, WaitIgnoresItsTimeOut) {
  CSysSema4 sem(0, 0);
  std::atomic<bool> returned{false};
  // Starts as true, so the final check passes only if the poster really stored false.
  std::atomic<bool> returnedBeforePost{true};
  std::thread poster([&] {
    // Far beyond the 5 ms that the caller passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Read before the post. After unlock the waiting thread may already have set returned, and the
    // value would prove nothing.
    returnedBeforePost = returned.load();
    sem.unlock();
  });
  EXPECT_TRUE(sem.wait(5));
  returned = true;
  // The join ensures that the poster has stored its flag and is done with the semaphore before
  // either is used again or destroyed.
  poster.join();
  EXPECT_FALSE(returnedBeforePost.load());
}

// --- threads -------------------------------------------------------------

struct Probe {
  // Must be set before CreateThread, because ProbeThread posts the start semaphore through it.
  CSysThread* thread = nullptr;
  std::atomic<int> runs{0};
  std::atomic<bool> posted{false};
  // Holds the thread inside its function until the test posts, so that the checks in between see a
  // running thread.
  CSysSema4 release{0, 0};
  // Posted by the thread once it is past release; the test waits for it before its locals go away.
  CSysSema4 done{0, 0};
  unsigned long selfId = 0;
  long kernelId = 0;
};

// Follows the handshake a thread function owes its creator: it records its ids, posts StartSema,
// and then stays until release is posted. CreateThread is expected to return only after that post,
// so a function that never posts would leave the creator waiting.
void* ProbeThread(void* arg) {
  auto* p = static_cast<Probe*>(arg);
  ++p->runs;
  p->selfId = pthread_self();
  p->kernelId = gettid();
  // Late on purpose: a creator that did not wait would see posted still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p->posted = true;
  p->thread->StartSema().set();
  p->release.lock();
  // No use of p may be added after this post: the test may return as soon as it arrives, which
  // ends the life of the Probe.
  p->done.set();
  return nullptr;
}

TEST(SysThread, CreateWaitsForTheStartPostAndRefusesASecondThread) {
  Probe probe;
  CSysThread thread("Probe", ProbeThread, &probe, false);
  probe.thread = &thread;
  EXPECT_FALSE(thread.IsActive());
  ASSERT_TRUE(thread.CreateThread(10, 0, 0));
  // Already true because the thread sets posted before it posts the start semaphore, and
  // CreateThread waited for that.
  EXPECT_TRUE(probe.posted.load());
  EXPECT_TRUE(thread.IsActive());
  EXPECT_TRUE(thread.Wait4Thread2Terminate(0));
  EXPECT_EQ(thread.ThreadId(), probe.selfId);

  // One object starts one thread. The second request is refused both by the method and by the free
  // function, and the count of 1 at the end confirms that no second run took place.
  EXPECT_FALSE(thread.CreateThread(10, 0, 0));
  EXPECT_FALSE(SysCreateThread(10, 0, 0, thread));
  probe.release.set();
  probe.done.lock();
  EXPECT_EQ(probe.runs.load(), 1);
}

// Names of 80 and 200 characters both keep their first 79, one of 79 is unchanged, and a null name
// becomes empty. No thread is started here, so the null argument never reaches ProbeThread.
TEST(SysThread, NameIsCutTo79Characters) {
  const std::string s79(79, 'a'), s80(80, 'b'), s200(200, 'c');
  struct Case {
    const char* given;
    std::string kept;
  } cases[] = {{"", ""},
               {"TimerThread", "TimerThread"},
               {s79.c_str(), s79},
               {s80.c_str(), s80.substr(0, 79)},
               {s200.c_str(), s200.substr(0, 79)},
               {nullptr, ""}};
  for (const Case& c : cases) {
    CSysThread thread(c.given, ProbeThread, nullptr, true);
    EXPECT_EQ(std::string(thread.Name()), c.kept);
    EXPECT_FALSE(thread.IsActive());
  }
}

TEST(SysThread, EntryLogsStartSchedulingAndEnd) {
  // The engine settings and the text log the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  const PrintLogScope logAsFound;
  TestDir dir;
  dir.UseAsLogDir();
  ASSERT_TRUE(InitLog("Revert.log"));
  Probe probe;
  CSysThread thread("LogProbe", ProbeThread, &probe, false);
  probe.thread = &thread;
  ASSERT_TRUE(thread.CreateThread(10, 0, 0));
  probe.release.set();
  probe.done.lock();

  // done is posted from inside the thread function, before the closing line is written, so the log
  // has to be polled for it.
  auto lines = LogLinesOnce(dir, "Terminated");
  ASSERT_GE(lines.size(), 3u);
  // The log may already hold lines from its opening, so the three of this thread are taken from
  // the end.
  std::vector<std::string> tail(lines.end() - 3, lines.end());
  // ThreadId is the pthread_self value as a signed long, and the number in the inner parentheses
  // is the kernel's thread id. Both come from the probe, since the thread itself recorded them.
  const std::string ids = "(ProcessId=" + std::to_string(getpid()) +
                          " PPId=" + std::to_string(getppid()) +
                          " ThreadId=" + std::to_string(static_cast<long>(probe.selfId)) + " (" +
                          std::to_string(probe.kernelId) + "))";
  EXPECT_EQ(TextAfterStamp(tail[0]), "LogProbe Thread Started..." + ids);
  EXPECT_EQ(tail[1], "\tpriority=0, policy=0");
  EXPECT_EQ(TextAfterStamp(tail[2]), "LogProbe Thread Terminated..." + ids);
}

// --- thread register -----------------------------------------------------

TEST(ThrID2Indx, EverySetiGivesANewIndexAndUnregisteredThreadsHave0) {
  // The registering thread is one of the case's own, so that the test thread
  // stays unregistered for the cases after this one.
  std::thread registering([] {
    EXPECT_EQ(ThrID2Indx::geti(), 0u);
    ThrID2Indx::seti();
    EXPECT_EQ(ThrID2Indx::geti(), 1u);
    // A thread that registers again gets a fresh index instead of keeping its old one. The counter
    // is shared by the threads while the current index belongs to each: the other thread gets 3
    // and this one still reads 2. The literal 1, 2 and 3 hold only if nothing in the process has
    // registered before.
    ThrID2Indx::seti();
    EXPECT_EQ(ThrID2Indx::geti(), 2u);

    unsigned before = 99, after = 99;
    std::thread other([&] {
      before = ThrID2Indx::geti();
      ThrID2Indx::seti();
      after = ThrID2Indx::geti();
    });
    other.join();
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, 3u);
    EXPECT_EQ(ThrID2Indx::geti(), 2u);  // the other thread's index is its own
  });
  registering.join();
  EXPECT_EQ(ThrID2Indx::geti(), 0u);
}

// --- page commit ---------------------------------------------------------

struct CommitLog {
  std::vector<int> events;
  std::vector<unsigned> indexes;
  std::string name;
  CSysSema4 finished{0, 0};
};
// The callback's parameters have no place for the test's own data, so it finds its record through
// this pointer. It must be set before a task starts and stay valid until CommitFinished has been
// recorded.
CommitLog* gCommitLog = nullptr;

void RecordingCallback(Utils::MemoryPagesCommiterTask::EventTypes event,
                       Utils::MemoryPagesCommiter*, const char* name) {
  gCommitLog->events.push_back(event);
  gCommitLog->indexes.push_back(ThrID2Indx::geti());
  gCommitLog->name = name;
  // Posted last, so that the waiting test finds events, indexes and name complete.
  if (event == Utils::MemoryPagesCommiterTask::CommitFinished) gCommitLog->finished.set();
}

TEST(MemoryPagesCommiterTask, ReadsEveryPageOfTheRangeOnItsOwnThread) {
  const long page = sysconf(_SC_PAGESIZE);
  const int kPages = 3;
  struct Case {
    unsigned long long size;
    // A started page counts as a whole one: 0 bytes touch none, 1 byte touches one, and 3 pages
    // plus 1 byte touch four.
    int touched;
  } cases[] = {{0, 0},
               {1, 1},
               {static_cast<unsigned long long>(kPages * page), kPages},
               {static_cast<unsigned long long>(kPages * page + 1), kPages + 1}};
  // A thread of the case's own takes the next index (1 in a fresh process),
  // each task thread then the one after; the test thread stays unregistered
  // for the cases after this one.
  unsigned expectedIndex = 0;
  // Joined at once, so expectedIndex is final before the first task starts. Each task thread then
  // takes one further index, which the increment at the end of the loop follows.
  std::thread([&] {
    ThrID2Indx::seti();
    expectedIndex = ThrID2Indx::geti() + 1;
  }).join();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // At least one page more than the largest range touches, so that reading too far shows up as
    // an extra resident page.
    const int mapped = kPages + 2;
    // A fresh anonymous mapping has no resident pages, so residency shows what the task has read.
    // Read permission is enough because the task does not write.
    auto* base = static_cast<unsigned char*>(
        mmap(nullptr, mapped * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    CommitLog log;
    gCommitLog = &log;
    auto* task = new Utils::MemoryPagesCommiterTask("Committer", base, c.size,
                                                    static_cast<unsigned>(page), RecordingCallback);
    EXPECT_STREQ(task->name(), "Committer");
    // After a successful start the object must not be used or deleted here, which is why its name
    // is checked before.
    ASSERT_TRUE(task->start());  // the task frees itself
    log.finished.lock();

    unsigned char resident[kPages + 2] = {};
    ASSERT_EQ(mincore(base, mapped * page, resident), 0);
    // The lowest bit of each mincore entry tells whether the page is resident. Pages beyond the
    // range must still be absent.
    for (int i = 0; i < mapped; ++i) EXPECT_EQ(resident[i] & 1, i < c.touched ? 1 : 0) << i;
    EXPECT_EQ(log.events, (std::vector<int>{0, 1}));
    // Registered before the handshake, under a new index each time.
    EXPECT_EQ(log.indexes, (std::vector<unsigned>{expectedIndex, expectedIndex}));
    EXPECT_EQ(log.name, "Committer");
    ++expectedIndex;
    munmap(base, mapped * page);
  }
  gCommitLog = nullptr;
}

TEST(MemoryPagesCommiterTask, RunOnTheCallersThreadCallsBothEvents) {
  CommitLog log;
  gCommitLog = &log;
  unsigned char byte = 0;
  // Lives on the stack, so it is run directly and not through start, whose task frees itself. With
  // size 0 no page is read, yet both events are still reported.
  Utils::MemoryPagesCommiterTask task("Here", &byte, 0, 4096, RecordingCallback);
  // The caller's own index (0 when it never registered): no thread of its own.
  const unsigned here = ThrID2Indx::geti();
  task.run();
  EXPECT_EQ(log.events, (std::vector<int>{0, 1}));
  EXPECT_EQ(log.indexes, (std::vector<unsigned>{here, here}));
  gCommitLog = nullptr;
}

TEST(MemoryPagesCommiterTask, DefaultCallbackLogsStartAndStopAtReportLevel) {
  // The engine settings and the text log the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  const PrintLogScope logAsFound;
  TestDir dir;
  dir.UseAsLogDir();
  ASSERT_TRUE(InitLog("Revert.log"));
  const long page = sysconf(_SC_PAGESIZE);
  // One byte more than 40 pages, so that the logged page count must be rounded up to 41.
  const unsigned long long size = 40ull * page + 1;
  std::vector<unsigned char> range(size);

  // Below the report level nothing is written.
  Utils::MemoryPagesCommiter quiet{range.data(), size, static_cast<unsigned>(page)};
  Utils::MemoryPagesCommiterTask::default_callback(Utils::MemoryPagesCommiterTask::CommitStarted,
                                                   &quiet, "Quiet");

  gSysLog.ActivateLogGroup(LOGBUF, LOG_REPORT);
  ASSERT_TRUE(Utils::MemoryPagesCommiterTask::start("ReadCache", range.data(), size));
  // The closing line of the thread follows both commit lines. Waiting for it also keeps range
  // alive for as long as the thread may read it.
  auto lines = LogLinesOnce(dir, "Thread Terminated");
  char mib[32];
  // Uses the division in float, so that the rounding agrees with the logged text. With 4096-byte
  // pages, 163841 / 1048576 is about 0.156 and prints as 0.16.
  std::snprintf(mib, sizeof mib, "%.2f",
                static_cast<double>(static_cast<float>(size) / 1048576.0f));
  std::vector<std::string> commit;
  for (const auto& line : lines)
    if (line.find("commit") != std::string::npos) commit.push_back(TextAfterStamp(line));
  // Exactly two lines also proves that the Quiet call wrote nothing before the group was
  // activated.
  ASSERT_EQ(commit.size(), 2u);
  EXPECT_EQ(commit[0], (MsgHead("LOGBUF", "Report") + "Started to commit ") + mib +
                           " MB of memory (system pages 41) for ReadCache");
  EXPECT_EQ(commit[1], (MsgHead("LOGBUF", "Report") + "Stopped to commit ") + mib +
                           " MB of memory for ReadCache");
}

// --- clock ---------------------------------------------------------------

TEST(SysClock, MillisecondsSinceStartWrapModulo2To32) {
  // 4294967 s and 295000 us make 4294967295 ms, the largest 32-bit value; one millisecond more
  // gives 0. In the last row 4294967300 - 2^32 leaves 4. From 10.999999 s to 11 s is a single
  // microsecond, which counts as 0 ms.
  struct Case {
    timeval start, now;
    u32 msec;
  } cases[] = {
      {{10, 0}, {12, 500000}, 2500},
      {{10, 999999}, {11, 0}, 0},  // truncated toward zero
      {{1700000000, 250000}, {1700000100, 750000}, 100500},
      {{0, 0}, {4294967, 295000}, 4294967295u},
      {{0, 0}, {4294967, 296000}, 0},  // 2^32 ms: wrapped
      {{0, 0}, {4294967, 297000}, 1},
      {{1700000000, 0}, {1700000000 + 4294967, 300000}, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(CSysClock::MsecBetween(c.start, c.now), c.msec);
}

TEST(SysClock, StartsStoppedWithZeroStampsAndRunsAfterInit) {
  // The clock is shared by the whole process, so these first checks hold only while nothing has
  // called SysUtilsInit before this case.
  EXPECT_FALSE(gSystemClock.IsRunning());
  EXPECT_EQ(gSystemClock.m_CurrentMsec, 0u);
  EXPECT_EQ(gSystemClock.CurrentFileTime, 0);
  EXPECT_EQ(SysUtilsInit(), 1);
  EXPECT_TRUE(gSystemClock.IsRunning());
  EXPECT_GE(gSystemClock.CurrentNanoTime(), 0);
  EXPECT_GE(gSystemClock.CurrentUsecTime(), 0.0L);
  EXPECT_EQ(gSystemClock.m_CurrentMsec, 0u);  // the clock never writes it
}

// --- assertions and diagnostics ------------------------------------------

TEST(SysAssert, PrintsLogsAndReturns) {
  // The engine settings and the text log the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  const PrintLogScope logAsFound;
  TestDir dir;
  dir.UseAsLogDir();
  ASSERT_TRUE(InitLog("Revert.log"));
  const std::string line = "Assertion failed: Exp 'x > 0' , FileName Seg.cpp , FileLine 42";
  testing::internal::CaptureStdout();
  SysAssert(LOGFS, "x > 0", "Seg.cpp", 42);
  SysAssertNoAlloc(LOGFS, "x > 0", "Seg.cpp", 42);
  // Two lines show that both forms print the same text and that each returns to its caller, since
  // the second call is reached after the first.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n" + line + "\n");
  auto lines = TextLines(TestDir::ReadFile(dir.file("Revert.log")));
  ASSERT_GE(lines.size(), 2u);
  // Opening the log may have written lines of its own, so the two assertion lines are counted from
  // the end.
  EXPECT_EQ(TextAfterStamp(lines[lines.size() - 2]), MsgHead("LOGFS", "Error") + "" + line);
  EXPECT_EQ(TextAfterStamp(lines.back()), MsgHead("LOGFS", "Error") + "" + line);
}

TEST(SysDisplayMsg, PrintsAndLogsTheMessageAndReturns0) {
  // The engine settings and the text log the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  const PrintLogScope logAsFound;
  TestDir dir;
  dir.UseAsLogDir();
  ASSERT_TRUE(InitLog("Revert.log"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(SysDisplayMsg("Title", "Text", "a.cpp", 7), 0);
  // A null text is printed as empty, which leaves two blanks in each expected line, and the
  // heading is supplied by SysDebug. The console and the log use different layouts for the same
  // message.
  EXPECT_EQ(SysDebug(nullptr, "b.cpp", 8), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Title - Text (File: a.cpp Line: 7)\n"
            "Diagnostic message! -  (File: b.cpp Line: 8)\n");
  auto lines = TextLines(TestDir::ReadFile(dir.file("Revert.log")));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Title Text (File=a.cpp , Line=7)");
  EXPECT_EQ(lines.back(), "Diagnostic message!  (File=b.cpp , Line=8)");
}

// --- program name --------------------------------------------------------

TEST(ProductName4Log, WritesTheShortInvocationName) {
  // The C library keeps the part of argv[0] after the last slash here, so the expected name
  // follows whatever the test program is called.
  const std::string name = program_invocation_short_name;
  EXPECT_EQ(name.find('/'), std::string::npos);
  char buf[256];
  EXPECT_EQ(ProductName4Log(buf, sizeof buf), static_cast<int>(name.size()));
  EXPECT_EQ(std::string(buf), name);
  char small[4];
  // Returns the full length even when the text is cut, so a caller can detect the cut by comparing
  // it with the size. Four bytes hold three characters and the terminator.
  EXPECT_EQ(ProductName4Log(small, sizeof small), static_cast<int>(name.size()));
  EXPECT_EQ(std::string(small), name.substr(0, 3));
  // A null buffer of size 0 can be used to ask for the length alone.
  EXPECT_EQ(ProductName4Log(nullptr, 0), static_cast<int>(name.size()));
}

}  // namespace
