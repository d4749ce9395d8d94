// The revert engine's exit codes: the only result of a run that reaches the
// recovery program, which starts the engine per file and maps the code to its
// messages. Plain values with no engine dependency, so that both programs
// include this one list.
#pragma once

enum RevertExitCode : int {
  kExitNotCompressedOrVersion = 0,  // version banner, or the input is no container
  kExitUsage = 1,                   // refused command line, or the first signal
  kExitReverted = 123,              // every step read and written
  kExitNotOpened = 124,             // open refused, target not opened, or a write failed
  kExitReadFailed = 125,            // a read step failed
  kExitDiskFull = 127,              // a target write found the device full
  kExitTransferFile = 128,          // the transfer file could not be read
  kExitPrivileges = 129,            // raising privileges failed (Windows build)
  kExitInputNotOpened = 130,        // the container could not be opened
  kExitCompressedQuery = 131,       // -c answered
  kExitEmptyPlainFile = 132,        // as 123, with a plain size of 0 or -1
};
