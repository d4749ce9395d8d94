// The harness of the recovery program's headless tests. Its main (in this
// library, instead of GoogleTest's) runs before any test:
//   - sets HOME and VOBRISK_TEMP (with its final "/") to a directory of this
//     test process, TZ=UTC and LC_ALL=C, and unsets DISPLAY, so that nothing a
//     test starts touches the user's or the machine's files or a display;
//   - starts the toolkit's console application (wxAppConsole) and makes an
//     event loop active on the main thread;
//   - puts the file-name conversion in place (FileNameConv::install).
// The application is wxAppConsole, not wxApp: use wxAppConsole::GetInstance(),
// never wxTheApp, whose cast to the window application is wrong here.
#pragma once

#include <functional>
#include <string>

namespace ostrevin_test {

// The directory of this test process (HOME), without a final "/".
const std::string& processDir();

// Handles the toolkit's queued events on the main thread until `done` holds,
// waiting on the event loop in between; gives up after 10 s. Returns done().
bool runUntil(const std::function<bool()>& done);

}  // namespace ostrevin_test
