// The window manager's close request, which the tests' display lacks: sends
// the X window `id` (as xdotool names it) the WM_DELETE_WINDOW message of the
// WM_PROTOCOLS kind, as a window manager's close box does. The toolkit turns
// it into the window's close event. False when the display or the window
// cannot be reached.
#pragma once

#include <string>

namespace ostrevin_window_test {

bool requestClose(const std::string& id);

}  // namespace ostrevin_window_test
