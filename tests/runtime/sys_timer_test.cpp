// The timer table: its log messages, the firing rule and its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Utils/PrintLog.h"
#include "SysUtils/SysClock.h"
#include "SysUtils/SysSema4.h"
#include "SysUtils/SysTimer.h"
#include "tests/support/StdoutFile.h"
#include "tests/support/TestDir.h"
#include "tests/support/EngineSettingsScope.h"
#include "tests/support/PrintLogScope.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class SysTimerTest : public ::testing::Test {
  // The engine settings and the text log a case changes go back when it ends
  // (declared first: they go last).
  EngineSettingsScope settingsAsFound;
  PrintLogScope logAsFound;

 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
    header = Lines(Log()).size();
  }
  std::string Log() const { return TestDir::ReadFile(dir.file("Revert.log")); }
  std::vector<std::string> NewLines() const {
    auto lines = Lines(Log());
    return std::vector<std::string>(lines.begin() + header, lines.end());
  }
  // Threads report their end after the test has heard from them: in the log
  // on Linux, on the standard output on Windows.
  bool Reported(const std::string& needle) const {
    return Log().find(needle) != std::string::npos || out.Text().find(needle) != std::string::npos;
  }
  void WaitForLine(const std::string& needle) const {
    for (int i = 0; i < 2000 && !Reported(needle); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(Reported(needle)) << needle;
  }
  StdoutFile out;
  TestDir dir;
  size_t header = 0;
};

constexpr u32 kFar = 1000000;  // never due in these tests

void Nothing(void*) {}

TEST_F(SysTimerTest, TicketMessagesAndReset) {
  CSysTimer timer;
  int argA = 0, argB = 0;
  u32 ticketA = CSysTimer::kNoTicket;
  EXPECT_EQ(timer.tmr_set_entry('T', Nothing, &argA, 0, kFar, &ticketA), 0);
  EXPECT_EQ(ticketA, 0u);
  u32 ticketB = 5;  // not free: reported, then overwritten
  timer.tmr_set_entry('T', Nothing, &argB, 0, kFar, &ticketB);
  EXPECT_EQ(ticketB, 1u);
  EXPECT_EQ(timer.EntryCount(), 2);

  u32 unknown = 77;
  EXPECT_EQ(timer.tmr_reset_entry(&unknown, nullptr), 0);
  EXPECT_EQ(unknown, CSysTimer::kNoTicket);
  u32 none = CSysTimer::kNoTicket;
  timer.tmr_reset_entry(&none, nullptr);  // nothing pending: silent

  void* handedOut = nullptr;
  timer.tmr_reset_entry(&ticketB, &handedOut);
  EXPECT_EQ(handedOut, &argB);
  EXPECT_EQ(ticketB, CSysTimer::kNoTicket);
  EXPECT_EQ(timer.EntryCount(), 1);

  std::vector<std::string> messages;  // the timer thread logs its start as well
  for (const auto& line : NewLines())
    if (line.rfind("tmr_", 0) == 0) messages.push_back(line);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "tmr_set_entry: Error - Found a non-free ticket(5).",
                          "tmr_reset_entry: Error - Can't Find entry in timer table (entry = 77) ",
                      }));
  EXPECT_EQ(timer.tmr_clear(), 0);
  EXPECT_EQ(timer.EntryCount(), 0);
}

struct Fired {
  CSysTimer* timer = nullptr;
  std::vector<std::string> order;
};

void Record(void* arg) {
  auto* p = static_cast<std::pair<Fired*, const char*>*>(arg);
  p->first->order.push_back(p->second);
}
void RecordAndStop(void* arg) {
  Record(arg);
  static_cast<std::pair<Fired*, const char*>*>(arg)->first->timer->tmr_stop();
}

// Entries fire in expiry order once their expiry is at most 99 ms after
// m_CurrentMsec; 'M' entries fire without their callback.
TEST_F(SysTimerTest, FiresEntriesDueWithin99Ms) {
  CSysTimer timer;
  // The table's own thread leaves; this test drives tmr_check itself.
  timer.tmr_stop();
  WaitForLine("TimerThread Thread Terminated");
  gSystemClock.m_CurrentMsec = 1000;
  Fired fired;
  fired.timer = &timer;
  std::pair<Fired*, const char*> a{&fired, "a"}, b{&fired, "b"}, m{&fired, "m"},
      last{&fired, "last"}, late{&fired, "late"};
  u32 tA = CSysTimer::kNoTicket, tB = tA, tM = tA, tLast = tA, tLate = tA;
  timer.tmr_set_entry('T', Record, &b, 0, 50, &tB);
  timer.tmr_set_entry('M', Record, &m, 0, 60, &tM);
  timer.tmr_set_entry('T', Record, &late, 0, 100, &tLate);        // expiry now + 100
  timer.tmr_set_entry('T', RecordAndStop, &last, 0, 99, &tLast);  // expiry now + 99
  timer.tmr_set_entry('T', Record, &a, 0, 0, &tA);
  EXPECT_EQ(timer.EntryCount(), 5);

  timer.tmr_start();
  EXPECT_EQ(timer.tmr_check(), 0);  // one round: "last" clears the running flag

  EXPECT_EQ(fired.order, (std::vector<std::string>{"a", "b", "last"}));
  EXPECT_EQ(tA, CSysTimer::kNoTicket);
  EXPECT_EQ(tM, CSysTimer::kNoTicket);
  EXPECT_EQ(tLast, CSysTimer::kNoTicket);
  EXPECT_NE(tLate, CSysTimer::kNoTicket);
  EXPECT_EQ(timer.EntryCount(), 1);
}

CSysSema4* gFiredSem = nullptr;
void Post(void*) { gFiredSem->set(); }

TEST_F(SysTimerTest, GlobalTableFiresOnItsOwnThread) {
  ASSERT_EQ(gpSysTimer, nullptr);
  EXPECT_EQ(sys_timer_init(), 0);
  CSysTimer* table = gpSysTimer;
  ASSERT_NE(table, nullptr);
  sys_timer_init();
  EXPECT_EQ(gpSysTimer, table);

  CSysSema4 firedSem(0, 0);
  gFiredSem = &firedSem;
  u32 ticket = CSysTimer::kNoTicket;
  gpSysTimer->tmr_set_entry('T', Post, nullptr, 0, 20, &ticket);
  EXPECT_TRUE(firedSem.lock());
  EXPECT_EQ(ticket, CSysTimer::kNoTicket);

  sys_to(nullptr);
  sys_to2(nullptr);
  EXPECT_EQ(sys_timer_test(), 0);
  delete gpSysTimer;  // waits for the thread
  gpSysTimer = nullptr;
  gFiredSem = nullptr;

  std::vector<std::string> lines = NewLines();
  std::vector<std::string> samples;
  for (const auto& line : lines)
    if (line.rfind("In sys_to", 0) == 0) samples.push_back(line);
  EXPECT_EQ(samples, (std::vector<std::string>{"In sys_to()", "In sys_to2()"}));
}

}  // namespace
