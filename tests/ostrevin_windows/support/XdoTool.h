// The window tests' look at the private display from outside the program,
// through xdotool (run from an argument vector, DISPLAY being the private
// one). Without a window manager there is no title bar; the window names
// below are what the program set as titles.
#pragma once

#include <string>
#include <vector>

namespace ostrevin_window_test {

// The ids of the visible windows whose whole name is `name`.
std::vector<std::string> findWindows(const std::string& name);
// The ids of the visible windows of the process `pid` (the toolkit marks its
// top-level windows with their process id). A box captioned "Message", the
// toolkit's default caption, has no title at all on this toolkit, so it is
// found this way.
std::vector<std::string> findWindowsOf(int pid);
// The name of window `id`; empty when it has none or is gone.
std::string windowName(const std::string& id);

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
};
// Where window `id` is; false when it is gone.
bool windowGeometry(const std::string& id, WindowGeometry* geometry);

// Moves the pointer to (x, y) on the screen and clicks the left button, as
// real X input. Serves where no window of the toolkit is open for
// wxUIActionSimulator to scale its coordinates by (a message box over no
// parent is a window of the system's toolkit, not one of ours).
bool clickAt(int x, int y);

// Answers the box `ids` names first with a click on its OK button, which
// spans the bottom of a box with one button; with `shotLabel` a screenshot
// of it is taken first. True when it clicked.
bool clickBox(const std::vector<std::string>& ids, const std::string& shotLabel = "");

// Gives window `id` the input focus and presses `keys` ("ctrl+x",
// "Return"), which reach it.
bool pressKeys(const std::string& id, const std::string& keys);

}  // namespace ostrevin_window_test
