// The alert service under the private display: a timed line in the log while
// one is attached, otherwise a modal box or dialog with the text and caption
// as given, under the alerts' lock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/datetime.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/timer.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/StoreMessages.h"
#include "Ostrevin/Windows/alerts.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"
#include "tests/ostrevin_windows/support/Screenshot.h"
#include "tests/ostrevin_windows/support/XdoTool.h"
#include "tests/support/TestDir.h"

namespace {

// What a message box or dialog showed.
struct Shown {
  std::string text, caption;
  long style = 0;
  wxWindow* parent = nullptr;
  bool lockHeldMeanwhile = false;
};

bool LockHeldElsewhere() {
  bool held = false;
  std::thread other([&] {
    held = !globalCriticalSectionFileWrite.try_lock();
    if (!held) globalCriticalSectionFileWrite.unlock();
  });
  other.join();
  return held;
}

// Answers the expected message box with OK, keeping what it showed; `during`
// runs while it is open.
class ExpectBox : public wxExpectModal<wxMessageDialog> {
 public:
  explicit ExpectBox(Shown& shown, std::function<void()> during = nullptr)
      : wxExpectModal<wxMessageDialog>(wxID_OK), m_shown(shown), m_during(std::move(during)) {}

 protected:
  int OnInvoked(wxMessageDialog* box) const override {
    m_shown.text = FileNameConv::toBytes(box->GetMessage());
    m_shown.caption = FileNameConv::toBytes(box->GetCaption());
    m_shown.style = box->GetMessageDialogStyle();
    m_shown.parent = box->GetParent();
    m_shown.lockHeldMeanwhile = LockHeldElsewhere();
    if (m_during) m_during();
    return wxID_OK;
  }

 private:
  Shown& m_shown;
  std::function<void()> m_during;
};

// The "%c" forms of the local times from `from` to now.
std::vector<std::string> TimesSince(time_t from) {
  std::vector<std::string> times;
  for (time_t t = from; t <= time(nullptr); ++t) {
    struct tm local;
    wxLocaltime_r(&t, &local);
    char text[128];
    times.emplace_back(text, strftime(text, sizeof text, "%c", &local));
  }
  return times;
}

bool IsTimedLine(const std::string& line, const std::vector<std::string>& times,
                 const std::string& text) {
  for (const std::string& time : times) {
    // `line` is cut at "\n": on Windows it keeps the CR before.
    if (line + "\n" == ostrevin_test::withLineEnds(time + " - " + text + "\n")) return true;
  }
  return false;
}

// What the box showed against what was expected.
void ExpectShown(const Shown& shown, const Shown& expected) {
  EXPECT_EQ(shown.text, expected.text);
  EXPECT_EQ(shown.caption, expected.caption);
  EXPECT_EQ(shown.style & (wxOK | wxICON_MASK), expected.style);
  EXPECT_EQ(shown.parent, expected.parent);
  EXPECT_TRUE(shown.lockHeldMeanwhile) << "the alerts' lock was free while the box was open";
}

}  // namespace

// With a log attached every alert is one timed line and no box shows.
TEST(Alerts, WithALogEveryAlertIsOneTimedLine) {
  TestDir dir;
  StoreMessages log("Ostrevin");
  log.setReleaseFile(dir.file("no-release"));
  ASSERT_TRUE(log.setFileName(dir.file("run.log")));
  const std::string header = TestDir::ReadFile(dir.file("run.log"));
  alerts service("Ostrevin");
  service.setStoreMessages(&log);
  wxFrame parent(nullptr, wxID_ANY, "Parent");
  const time_t from = time(nullptr);
  service.messageBox("There are no tasks to run", "Message", wxOK);
  service.messageDialog(&parent, "Task Finished", "Task", wxOK);
  service.message("Hidden run goes on");
  service.messageBox(nullptr, nullptr, wxOK);
  const std::vector<std::string> times = TimesSince(from);

  const std::string all = TestDir::ReadFile(dir.file("run.log"));
  ASSERT_EQ(all.substr(0, header.size()), header);
  std::vector<std::string> lines;
  size_t start = header.size();
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(all.substr(start, end - start));
  }
  EXPECT_EQ(start, all.size()) << "the last line has no line end";
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsTimedLine(lines[0], times, "There are no tasks to run")) << lines[0];
  EXPECT_TRUE(IsTimedLine(lines[1], times, "Task Finished")) << lines[1];
  EXPECT_TRUE(IsTimedLine(lines[2], times, "Hidden run goes on")) << lines[2];
  EXPECT_TRUE(IsTimedLine(lines[3], times, "")) << lines[3];
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// Without a log: a modal box over no parent with the text, caption and style
// as given, a null text or caption as empty, the alerts' lock held while it is
// open. A bare message shows nothing.
TEST(Alerts, WithoutALogAModalBoxShowsTextAndCaption) {
  alerts service("Ostrevin");
  struct Case {
    const char* what;
    const char* text;
    const char* caption;
    int style;
    Shown expected;
  } cases[] = {
      {"box",
       "Disk full",
       "Message",
       wxOK | wxICON_ERROR,
       {"Disk full", "Message", wxOK | wxICON_ERROR, nullptr, true}},
      {"null texts",
       nullptr,
       nullptr,
       wxOK | wxICON_WARNING,
       {"", "", wxOK | wxICON_WARNING, nullptr, true}},
      {"bytes that are not UTF-8",
       "Could not open /src/n\xff.dat",
       "Error \xfe",
       wxOK | wxICON_ERROR,
       {"Could not open /src/n\xff.dat", "Error \xfe", wxOK | wxICON_ERROR, nullptr, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shown shown;
    wxTEST_DIALOG(service.messageBox(c.text, c.caption, c.style), ExpectBox(shown));
    ExpectShown(shown, c.expected);
  }
  service.message("nothing to show");
  EXPECT_EQ(ModalGuard::answered(), 0);
}

TEST(Alerts, WithoutALogTheDialogShowsOverItsParent) {
  alerts service("Ostrevin");
  // The toolkit takes only a window on the screen as a dialog's parent.
  wxFrame parent(nullptr, wxID_ANY, "Parent");
  parent.Show();
  ASSERT_TRUE(ostrevin_test::runUntil([&] { return parent.IsShownOnScreen(); }));
  Shown shown;
  wxTEST_DIALOG(service.messageDialog(&parent, "Task Finished", "Task", wxOK), ExpectBox(shown));
  ExpectShown(shown, {"Task Finished", "Task", wxOK, &parent, true});
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// The box's own event loop may raise another alert on the same thread; it is
// shown too instead of waiting on the lock its own thread holds.
TEST(Alerts, AnAlertRaisedWhileABoxIsOpenIsShownToo) {
  alerts service("Ostrevin");
  Shown outer, inner;
  wxTEST_DIALOG(service.messageBox("first", "Message", wxOK),
                ExpectBox(outer, [&] { service.messageBox("second", "Message", wxOK); }),
                ExpectBox(inner));
  EXPECT_EQ(outer.text, "first");
  EXPECT_EQ(inner.text, "second");
  EXPECT_EQ(ModalGuard::answered(), 0);
}

// The real box under the private display, found by its title from outside,
// kept as a screenshot and closed with a real click on its button. There is no
// window manager, so the box sits in the top left corner without a title bar.
TEST(AlertBox, IsShownOnThePrivateDisplayAndAnsweredByAClick) {
  alerts service("Ostrevin");
  ModalGuard::ShowForReal real;
  std::string id, title, shot;
  int ticks = 0, seenAt = -1;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // 50 ms ticks: give up after 20 s rather than wait for a person.
    if (++ticks > 400) {
      std::fputs("the alert box did not appear or did not close\n", stderr);
      std::_Exit(1);
    }
    if (seenAt < 0) {
      const std::vector<std::string> ids = ostrevin_window_test::findWindows("Ostrevin alert");
      if (ids.empty()) return;
      seenAt = ticks;
      id = ids[0];
      title = ostrevin_window_test::windowName(id);
      return;
    }
    // A few ticks for the box to be painted, then the picture and the click on
    // the OK button, which spans the box's bottom.
    if (ticks != seenAt + 5) return;
    shot = ostrevin_window_test::takeScreenshot("alert-box");
    ostrevin_window_test::WindowGeometry box;
    if (ostrevin_window_test::windowGeometry(id, &box)) {
      ostrevin_window_test::clickAt(box.x + box.width / 2, box.y + box.height - 16);
    }
  });
  timer.Start(50);
  service.messageBox("The destination disk is full", "Ostrevin alert", wxOK | wxICON_ERROR);
  timer.Stop();
  EXPECT_EQ(title, "Ostrevin alert");
  EXPECT_NE(shot, "");
  EXPECT_EQ(TestDir::ReadFile(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(ostrevin_test::runUntil(
      [] { return ostrevin_window_test::findWindows("Ostrevin alert").empty(); }));
  EXPECT_EQ(ModalGuard::answered(), 0);
}
