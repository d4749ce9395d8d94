// ControlPlaces: where controls of the recovery program's main window lie
// inside it, measured once on a window built in the test process (the same
// toolkit, theme and fonts as the program's own under the private display)
// over a task file of no tasks written into HOME, and destroyed again; the
// layout does not depend on the tasks. A process-level test then clicks them
// in the program's window from outside, by real X input (XdoTool.h). Window
// thread only.
#pragma once

#include <map>
#include <string>

namespace ostrevin_window_test {

class ControlPlaces {
 public:
  ControlPlaces();

  // A real click on the tab of notebook page `page`, or on the middle of the
  // button `id` of the page "Run and Statistics", in the program window `id`
  // (as xdotool names it). False when the place was not measured or the
  // window is gone.
  bool clickTab(const std::string& windowId, int page) const;
  bool clickButton(const std::string& windowId, int id) const;

 private:
  struct Place {
    int x = 0, y = 0;  // from the window's top-left corner
  };
  bool clickAtPlace(const std::string& windowId, const std::map<int, Place>& places, int key) const;

  std::map<int, Place> m_tabs, m_buttons;
};

}  // namespace ostrevin_window_test
