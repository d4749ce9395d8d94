/*
 * Runs one revert task on a DirThread and follows it through the events that reach the recording
 * window. The constructor starts the thread; finish() handles events until the task reports its
 * end, then joins the thread. The window must outlive the run, and the destructor calls finish()
 * if the test did not.
 */
#include "tests/ostrevin/support/TaskRun.h"

#include <gtest/gtest.h>

#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ThreadSafeString.h"
#include "Ostrevin/Files/ThreadSafeStrings.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "tests/ostrevin/support/OstrevinHarness.h"

namespace ostrevin_test {

namespace {

// A task lasts at most this many of the harness's waits.
constexpr int kWaits = 6;

wxString text(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

THREAD_SAFE_STRING record(const std::string& bytes) {
  wxString s = text(bytes);
  THREAD_SAFE_STRING copy{};
  ThreadSafeString(s, &copy, THREAD_SAFE_TO_RECORD);
  return copy;
}

THREAD_SAFE_STRINGS records(const std::vector<std::string>& list) {
  wxArrayString strings;
  for (const std::string& bytes : list) strings.Add(text(bytes));
  THREAD_SAFE_STRINGS copy{};
  ThreadSafeStrings(strings, &copy, THREAD_SAFE_TO_RECORD);
  return copy;
}

}  // namespace

// The arrivals already in the window are counted first, so ended() does not take the end of an
// earlier task for this one's.
TaskRun::TaskRun(RecordingHandler& window, const TaskSettings& settings)
    : m_window(window), m_firstArrival(window.arrivals().size()) {
  std::vector<std::string> history = settings.history;
  // One empty entry is added per thread: 2 history lines and 3 threads give 5 entries.
  history.resize(history.size() + settings.threads);
  m_thread = std::make_unique<DirThread>(
      record(settings.source), record(settings.destination), settings.inPlace,
      settings.copyAttributes, records(settings.dirsToSkip), RUNMODE_REVERT, settings.threads,
      settings.recurse, records(history), settings.copyAllFiles, records(settings.filesToCopy),
      false, 10, record("Next Task"), &window, nullptr);
  EXPECT_TRUE(m_thread->isCreated());
  // The hold is set before Run, so it is in place when the thread starts.
  if (settings.hold != 0) m_thread->sleepThread(settings.hold);
  EXPECT_EQ(m_thread->Run(), wxTHREAD_NO_ERROR);
}

TaskRun::~TaskRun() {
  if (!m_finished) finish();
}

bool TaskRun::ended() const {
  const std::vector<RecordingHandler::Arrival>& arrivals = m_window.arrivals();
  for (size_t i = m_firstArrival; i < arrivals.size(); ++i) {
    if (arrivals[i].record != nullptr && arrivals[i].record->type == ALL_THREADS_FINISHED) {
      return true;
    }
  }
  return false;
}

bool TaskRun::finish(const std::function<void()>& onEvents) {
  // Set at once, so that the destructor does not wait for and join the thread a second time.
  m_finished = true;
  bool done = false;
  for (int wait = 0; wait < kWaits && !done; ++wait) {
    done = runUntil([&] {
      // Called before each check for the end, so a test can act while the task is still running.
      if (onEvents) onEvents();
      return ended();
    });
  }
  if (!done) {
    ADD_FAILURE() << "the task did not end";
    // A task that overran is asked to stop, its traverser's sleep flag is reset if there is one,
    // and it gets up to 6 more waits. The result stays false even if it then ends.
    m_thread->stopThread();
    if (DirProcess* traverser = m_thread->getDirProcess()) traverser->resetSleepFlag();
    for (int wait = 0; wait < kWaits && !ended(); ++wait) runUntil([&] { return ended(); });
  }
  // This wait blocks without handling events, which is why the end was awaited through the event
  // loop first; the drain afterwards takes in what the thread still queued before it exited.
  m_thread->Wait(wxTHREAD_WAIT_BLOCK);
  m_window.drain();
  return done;
}

}  // namespace ostrevin_test
