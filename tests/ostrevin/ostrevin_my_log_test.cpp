// The log target of the main window: the toolkit's own messages become error
// lines, trace messages go to the target before it, and messages logged on
// other threads arrive on the main thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>

#include "Ostrevin/Files/MyLog.h"
#include "tests/ostrevin/support/RecordingHandler.h"

namespace {

// A target that keeps what reaches it and says when it goes.
class KeepingLog : public wxLog {
 public:
  KeepingLog(std::vector<std::pair<wxLogLevel, std::string>>& kept, bool& deleted)
      : m_kept(kept), m_deleted(deleted) {}
  ~KeepingLog() override { m_deleted = true; }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
    m_kept.emplace_back(level, text.ToStdString());
  }

 private:
  std::vector<std::pair<wxLogLevel, std::string>>& m_kept;
  bool& m_deleted;
};

// Makes a MyLog over `previous` the active target for the test's duration.
class ActiveMyLog {
 public:
  explicit ActiveMyLog(wxLog* previous) { m_old = wxLog::SetActiveTarget(new MyLog(previous)); }
  ~ActiveMyLog() { delete wxLog::SetActiveTarget(m_old); }

 private:
  wxLog* m_old;
};

std::vector<std::string> ErrorLines(const RecordingHandler& window) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < window.arrivals().size(); ++i) {
    EXPECT_EQ(window.at(i).type, 504);
    lines.push_back(RecordingHandler::bytes(window.at(i).text2, window.at(i).length2));
  }
  return lines;
}

}  // namespace

// Formatted by the toolkit (its level prefix, no time stamp), one error line
// per line of the result.
TEST(MyLog, LibraryMessagesBecomeErrorLinesLineByLine) {
  RecordingHandler window;
  ActiveMyLog target(nullptr);
  wxLogError("Disk %s is gone", "/dst");
  wxLogWarning("almost full");
  wxLogMessage("first\nsecond");
  wxLogError("text\n");
  window.drain();
  EXPECT_EQ(ErrorLines(window),
            (std::vector<std::string>{"Error: Disk /dst is gone", "Warning: almost full", "first",
                                      "second", "Error: text"}));
}

// A trace message reaches the previous target and posts nothing; the previous
// target goes with MyLog.
TEST(MyLog, TraceMessagesGoToThePreviousTarget) {
  std::vector<std::pair<wxLogLevel, std::string>> kept;
  bool deleted = false;
  {
    RecordingHandler window;
    ActiveMyLog target(new KeepingLog(kept, deleted));
    wxLog::AddTraceMask("ostrevin");
    wxLogTrace("ostrevin", "traced %d", 7);
    window.drain();
    EXPECT_TRUE(window.arrivals().empty());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].first, wxLOG_Trace);
    EXPECT_EQ(kept[0].second, "(ostrevin) traced 7");  // the toolkit names the trace mask
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
}

TEST(MyLog, TraceMessagesWithoutPreviousTargetAreDropped) {
  RecordingHandler window;
  ActiveMyLog target(nullptr);
  wxLog::AddTraceMask("ostrevin");
  wxLogTrace("ostrevin", "traced");
  window.drain();
  EXPECT_TRUE(window.arrivals().empty());
}

// The toolkit holds a worker thread's message until the main thread flushes
// it in its idle processing; only then is the error line posted.
TEST(MyLog, WorkerThreadMessagesArriveOnTheMainThread) {
  RecordingHandler window;
  ActiveMyLog target(nullptr);
  std::thread worker([] { wxLogError("from a worker"); });
  worker.join();
  window.drain();
  EXPECT_TRUE(window.arrivals().empty());
  wxAppConsole::GetInstance()->ProcessIdle();
  window.drain();
  EXPECT_EQ(ErrorLines(window), (std::vector<std::string>{"Error: from a worker"}));
}
