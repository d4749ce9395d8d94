// The per-file progress meter: what it measures, when it reports, and how it
// holds its thread. Time is a ManualClock, so the 250 ms and the holds of
// seconds are checked without waiting for them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/ManualClock.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

namespace {

class FileStats : public testing::Test {
 protected:
  // Handles what is queued and returns how many records have arrived.
  size_t Arrived() {
    window.drain();
    return window.arrivals().size();
  }
  const WorkerEvent& Last() { return window.at(window.arrivals().size() - 1); }

  ManualClock clock;
  RecordingHandler window;
  std::atomic<int> hold{0};
  std::atomic<bool> abort{false};
  const wxString name = "/src/file.dat";
  CollectFileStats stats{1, name, hold, abort};
};

wxString PathOf(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

}  // namespace

// A file done within 250 ms sends no progress; only the final message that the
// copy or revert sends itself.
TEST_F(FileStats, ShortFileSendsOnlyTheFinalMessage) {
  for (int step = 0; step < 5; ++step) {
    stats.readAdd(1000, 0);
    clock.advance(50);
    stats.maybeSendMessage();
  }
  EXPECT_EQ(Arrived(), 0u);
  stats.sendMessage();
  ASSERT_EQ(Arrived(), 1u);
  EXPECT_EQ(Last().type, WORKER_FILE_PROGRESS);
  EXPECT_EQ(Last().messageNo, 1);
  EXPECT_EQ(Last().bytesRead, 5000u);
  EXPECT_EQ(Last().bytesCompressed, 5000u);
  EXPECT_EQ(RecordingHandler::bytes(Last().text1, Last().length1), "/src/file.dat");
}

// More than 250 ms after the last message the next call sends, with the
// figures since then; the following 250 ms send nothing.
TEST_F(FileStats, ProgressIsSentAtMostEvery250Ms) {
  stats.readAdd(100, 4096);
  clock.advance(250);
  stats.maybeSendMessage();
  EXPECT_EQ(Arrived(), 0u) << "250 ms are not more than 250 ms";
  clock.advance(1);
  stats.maybeSendMessage();
  ASSERT_EQ(Arrived(), 1u);
  EXPECT_EQ(Last().messageNo, 1);
  EXPECT_EQ(Last().bytesRead, 100u);
  EXPECT_EQ(Last().extra, 4096u);
  EXPECT_EQ(Last().slot, 1);
  EXPECT_EQ(Last().flag, 0);

  stats.readAdd(20, 4096);
  clock.advance(250);
  stats.maybeSendMessage();
  EXPECT_EQ(Arrived(), 1u);
  clock.advance(1);
  stats.readAdd(3, 4096);
  stats.maybeSendMessage();
  ASSERT_EQ(Arrived(), 2u);
  EXPECT_EQ(Last().messageNo, 2);
  EXPECT_EQ(Last().bytesRead, 23u);
  EXPECT_EQ(stats.getTotalRead(), 123u);

  stats.sendStatisticsMessage();
  ASSERT_EQ(Arrived(), 3u);
  EXPECT_EQ(Last().type, WORKER_STATISTICS_FILE);
  EXPECT_EQ(Last().bytesRead, 123u);
  EXPECT_EQ(Last().bytesCompressed, 123u);
}

// Verification reports totals and never restarts the 250 ms: once they have
// passed, every call sends.
TEST_F(FileStats, VerificationSendsTotalsOnEveryCallAfter250Ms) {
  stats.setVerifyMode();
  stats.readAdd(10, 0);
  stats.maybeSendMessage();
  EXPECT_EQ(Arrived(), 0u);
  clock.advance(251);
  for (int point = 1; point <= 3; ++point) {
    stats.readAdd(1, 0);
    stats.maybeSendMessage();
    ASSERT_EQ(Arrived(), static_cast<size_t>(point));
    EXPECT_EQ(Last().type, WORKER_VERIFY_PROGRESS);
    EXPECT_EQ(Last().bytesRead, 10u + point);
    EXPECT_EQ(Last().bytesCompressed, 10u + point);
  }
}

// The target's growth on a real file; a replaced, smaller target adds nothing
// until it grows past the last size measured; a missing one adds nothing.
TEST_F(FileStats, GrowthIsMeasuredOnTheTarget) {
  TestDir dir;
  const std::string target = dir.file("target \xff.tmp");  // not UTF-8: the bytes must reach stat
  stats.addDstFile(PathOf(target));
  stats.readAdd();
  EXPECT_EQ(stats.getTotalRead(), 0u) << "no target yet";

  struct Step {
    size_t size;
    uint64_t total;
  } steps[] = {{1000, 1000}, {1500, 1500}, {100, 1500}, {1200, 1500}, {1600, 1600}, {1600, 1600}};
  for (const Step& step : steps) {
    TestDir::WriteFile(target, std::string(step.size, 'x'));
    stats.readAdd();
    EXPECT_EQ(stats.getTotalRead(), step.total) << "size " << step.size;
  }
  clock.advance(251);
  stats.maybeSendMessage();
  ASSERT_EQ(Arrived(), 1u);
  EXPECT_EQ(Last().bytesRead, 1600u);
  EXPECT_EQ(Last().extra, 0u);
}

// An explicit report counts as growth: measuring afterwards adds only what the
// file grew beyond it.
TEST_F(FileStats, ExplicitReportsCountAsGrowth) {
  TestDir dir;
  const std::string target = dir.file("target");
  stats.addDstFile(PathOf(target));
  TestDir::WriteFile(target, std::string(700, 'x'));
  stats.readAdd(500, 700);
  stats.readAdd();
  EXPECT_EQ(stats.getTotalRead(), 700u);
}

// With the hold value set, maybeSendMessage sleeps the hold's seconds at a time
// and returns only once it is 0 again.
TEST_F(FileStats, HoldKeepsTheThreadUntilCleared) {
  hold = 2;
  clock.onSleep([&](int sleeps) {
    if (sleeps == 3) hold = 0;
  });
  stats.maybeSendMessage();
  EXPECT_EQ(clock.sleeps(), 3);
  EXPECT_EQ(clock.lastSleep(), 2000u);
  ASSERT_EQ(Arrived(), 1u) << "the hold's 6 s are more than 250 ms";
}

// The window clears the hold from its own thread.
TEST_F(FileStats, HoldIsClearedFromAnotherThread) {
  hold = 1;
  std::atomic<bool> returned{false};
  std::thread fileThread([&] {
    stats.maybeSendMessage();
    returned = true;
  });
  while (clock.sleeps() < 3) std::this_thread::yield();
  EXPECT_FALSE(returned);
  hold = 0;
  fileThread.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(clock.lastSleep(), 1000u);
}

TEST_F(FileStats, StopFlagIsTheTasks) {
  EXPECT_FALSE(stats.isAbort());
  abort = true;
  EXPECT_TRUE(stats.isAbort());
}
