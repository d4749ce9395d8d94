// The harness of the recovery program's tests. The headless tests' main
// (OstrevinMain.cpp, in its own library, instead of GoogleTest's) runs before
// any test:
//   - enters the test environment (enterTestEnvironment below), so that
//     nothing a test starts touches the user's or the machine's files or a
//     display;
//   - starts the toolkit's console application (wxAppConsole) and makes an
//     event loop active on the main thread;
//   - puts the file-name conversion in place (FileNameConv::install);
//   - does what the program's start-up does per system (installProgramHost,
//     ProgramHost.h: on Windows the security layer posts as worker events).
// The application is wxAppConsole, not wxApp: use wxAppConsole::GetInstance(),
// never wxTheApp, whose cast to the window application is wrong here.
// The window tests have a main of their own (tests/ostrevin_windows/support)
// and use the rest of this harness as it is.
#pragma once

#include <functional>
#include <string>

namespace ostrevin_test {

// Makes a fresh directory of this test process (removed at exit) its HOME and
// VOBRISK_TEMP, sets TZ=UTC and LC_ALL=C and unsets DISPLAY. Every test main
// calls it first, before any other thread runs.
void enterTestEnvironment();

// The directory of this test process (HOME), without a final "/".
const std::string& processDir();

// Handles the toolkit's queued events on the main thread until `done` holds,
// waiting on the event loop in between; gives up after 60 s (a guard against a
// hang, generous for a loaded machine and sanitizer builds). Returns done().
// In a child forked from the test process it only handles the queued events,
// 10 ms apart, and leaves the event loop, whose wake-up pipe is the parent's.
bool runUntil(const std::function<bool()>& done);

// True in the Windows tree's test programs (the toolkit's system), so that
// tests expect the Windows build's behaviour there from their own knowledge,
// not from the program's own choice of it.
bool windowsBuild();
// The top of the thread range that the windows allow: 3, in the Windows
// build 10.
int threadRangeTop();

// `text` with every "\n" as the line end that the program writes into its
// text files (the log, its header lines) on this system: the toolkit's
// (wxTextFile::GetEOL(), CR LF on Windows).
std::string withLineEnds(const std::string& text);

}  // namespace ostrevin_test
