// processInfo: the table of revert-engine children, one slot per file-thread
// slot number, shared by the window thread, which starts and reaps the
// engines, and the file threads, which wait for them.
//
// A slot goes idle (0) -> running (1) -> ended (2) -> idle. The window thread
// writes a slot from idle to ended: markStarted when the child has started,
// markEnded when it has ended (or could not be started). The file thread that
// posted the start then owns the slot again: it reads the exit code, resets the
// words and closes the process handle (takeHandle). Each word has one writer at
// a time and is read without a lock; the exit code and the handle are stored
// before the state that publishes them (release), and readers load the state
// first (acquire).
//
// markEnded notifies the slot's `ended` wake, on which the file thread waits
// (at most its polling interval), so it goes on as soon as the end is known.
//
// The handle is a process file descriptor of the running child, taken by the
// window thread when it started it. Unlike the process id it can never name
// another process once the child has been reaped, so the file thread signals
// through it; -1 when there is none (the system offers none, or the child ended
// before it could be taken).
#pragma once

#include <atomic>
#include <cstdint>

#include "Ostrevin/Files/WorkerWake.h"

constexpr int PROCESS_SLOTS = 99;

// The exit code of a slot whose engine could not be started; the system gives
// the same for a program that cannot be executed.
constexpr int ENGINE_NOT_STARTED = -1;

enum PROCESS_STATE {
  PROCESS_IDLE = 0,     // no engine for this slot
  PROCESS_RUNNING = 1,  // the engine has been started
  PROCESS_ENDED = 2,    // the engine has ended; exitCode holds its code
};

struct ProcessSlot {
  std::atomic<int32_t> state{PROCESS_IDLE};
  std::atomic<int32_t> pid{0};       // the engine's process id, 0 for none
  std::atomic<int32_t> exitCode{0};  // the ended engine's code
  std::atomic<int32_t> handle{-1};   // process file descriptor, -1 for none
  WorkerWake ended;                  // notified when the state becomes ended

  // Window thread: the child `childPid` runs, reachable through `childHandle`.
  void markStarted(int32_t childPid, int32_t childHandle);
  // Window thread: the child has ended with `code` (or was never started);
  // wakes the file thread.
  void markEnded(int32_t code);
  // The handle, leaving none behind; the caller closes it.
  int32_t takeHandle();
  // Every word back to idle, closing a handle that is left.
  void reset();
};

extern ProcessSlot processInfo[PROCESS_SLOTS];
