/*
 * Opens its own short-lived connection to the tests' display, builds one client message there and
 * sends it to the window, whose id arrives as decimal text.
 */
#include "tests/ostrevin_windows/support/CloseRequest.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "tests/ostrevin_windows/support/WindowHarness.h"

namespace ostrevin_window_test {

bool requestClose(const std::string& id) {
  Display* connection = XOpenDisplay(display().c_str());
  if (connection == nullptr) return false;
  const Window window = std::strtoul(id.c_str(), nullptr, 10);
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, whatever
  // events it selected.
  const bool sent = XSendEvent(connection, window, False, NoEventMask, &event) != 0;
  XFlush(connection);
  XCloseDisplay(connection);
  return sent;
}

}  // namespace ostrevin_window_test
