/*
 * Measures tab and button places on a frame of its own and keeps them as offsets from that frame's
 * top-left corner, in two maps keyed by notebook page and by button id. A later click looks its
 * offset up, asks for the current geometry of the program's window and adds the two, so that
 * window may lie anywhere on the screen.
 */
#include "tests/ostrevin_windows/support/ControlPlaces.h"

#include <wx/button.h>
#include <wx/notebook.h>

#include "Ostrevin/Windows/MainFrame.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/FrameUnderTest.h"
#include "tests/ostrevin_windows/support/XdoTool.h"
#include "tests/support/TestDir.h"

namespace ostrevin_window_test {

namespace {

// The tabs lie along the notebook's top edge: each tab's place is the middle
// of the stretch of its first row of points that the notebook says is on it.
void measureTabs(wxNotebook& notebook, const wxPoint& origin, std::map<int, wxPoint>* tabs) {
  // Tries every second row from 2 to 58 and stops once each page has a place.
  for (int y = 2; y < 60 && tabs->size() < notebook.GetPageCount(); y += 2) {
    std::map<int, std::pair<int, int>> spans;
    for (int x = 0; x < notebook.GetSize().x; ++x) {
      const int page = notebook.HitTest(wxPoint(x, y));
      if (page == wxNOT_FOUND) continue;
      // The first hit inserts (x, x) and later hits only move the end: hits from x = 10 to 49 give
      // (10, 49), hence the middle 29.
      spans.try_emplace(page, x, x).first->second.second = x;
    }
    for (const auto& [page, span] : spans) {
      // An entry from a higher row is kept, as try_emplace does not overwrite.
      tabs->try_emplace(page, origin + wxPoint((span.first + span.second) / 2, y));
    }
  }
}

}  // namespace

ControlPlaces::ControlPlaces() {
  const std::string taskFile = ostrevin_test::processDir() + "/control-places.ini";
  TestDir::WriteFile(taskFile, "[Options]\nnoOfTasks=0\n");
  FrameUnderTest frame(taskFile);
  frame->Show();
  ostrevin_test::runUntil([&] { return frame->IsShownOnScreen(); });
  // The page is switched and given time to settle before any position is read.
  frame->notebook->SetSelection(1);
  settle(300);
  const wxPoint corner = frame->GetScreenPosition();
  std::map<int, wxPoint> tabs;
  measureTabs(*frame->notebook, frame->notebook->GetScreenPosition() - corner, &tabs);
  for (const auto& [page, point] : tabs) m_tabs[page] = {point.x, point.y};
  for (wxButton* button :
       {frame->startButton, frame->stopButton, frame->resumeButton, frame->hideButton}) {
    // With the corner at (100, 50), a button at (300, 450) of size 80 by 30 is stored as (240,
    // 415).
    const wxPoint middle = button->GetScreenPosition() - corner + button->GetSize() / 2;
    m_buttons[button->GetId()] = {middle.x, middle.y};
  }
}

bool ControlPlaces::clickTab(const std::string& windowId, int page) const {
  return clickAtPlace(windowId, m_tabs, page);
}

bool ControlPlaces::clickButton(const std::string& windowId, int id) const {
  return clickAtPlace(windowId, m_buttons, id);
}

bool ControlPlaces::clickAtPlace(const std::string& windowId, const std::map<int, Place>& places,
                                 int key) const {
  const auto place = places.find(key);
  WindowGeometry window;
  if (place == places.end() || !windowGeometry(windowId, &window)) return false;
  return clickAt(window.x + place->second.x, window.y + place->second.y);
}

}  // namespace ostrevin_window_test
