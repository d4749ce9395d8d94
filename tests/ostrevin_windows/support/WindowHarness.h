// The harness of the recovery program's window tests. Their main
// (WindowMain.cpp, instead of GoogleTest's) runs before any test:
//   - enters the test environment of the headless harness
//     (ostrevin_test::enterTestEnvironment, OstrevinHarness.h), whose other
//     helpers (runUntil, RecordingHandler, ...) serve here as well;
//   - sets up the window session (WindowSession.h): the start directory with
//     the engine, and a private X server for this test process (on Linux
//     XServer.h, DISPLAY pointed at it; under wine the one
//     wine_on_xvfb.sh started, with a desktop of the process's own); each
//     test case runs in its own process, so each has its own screen;
//   - starts the toolkit's window application (wxApp) on it, puts the
//     file-name conversion in place and makes an event loop active on the
//     main thread;
//   - turns the toolkit's assertions into test failures and registers the
//     modal guard (ModalGuard.h), so that no dialog ever waits for a person.
// Listing the tests (--gtest_list_tests) starts neither server nor toolkit.
// Under the sanitizers the main gives LeakSanitizer the suppressions of the
// third-party libraries (lsan.supp); nothing of this project is suppressed.
#pragma once

#include <string>

namespace ostrevin_window_test {

// The private display of this test process (":N").
const std::string& display();

}  // namespace ostrevin_window_test
