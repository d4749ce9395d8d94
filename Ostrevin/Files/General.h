// General: static file helpers that several parts of the recovery program
// share. Callable from any thread unless stated.
#pragma once

class General {
 public:
  // Every slot of processInfo back to idle: state, process id and exit code 0,
  // no process handle. The main window calls it once, before any worker runs.
  static void initializeProcessInfo();
};
