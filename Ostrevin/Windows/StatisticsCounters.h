// StatisticsCounters: the main window's running statistics of the current
// task ("total") and of the whole run ("global"), a plain value. All start at
// 0. The window thread alone changes them, from the worker events; the task
// file loads and stores them.
//
// The finished counters grow when a file is done; the progress counters with
// every progress record, so that Total Written moves during a long file.
#pragma once

#include <cstdint>

struct StatisticsCounters {
  uint64_t totalNoOfFiles = 0;                 // task: files finished
  uint64_t totalBytesRead = 0;                 // task: bytes read of the files finished
  uint64_t totalBytesCompressed = 0;           // task: bytes compressed of the files finished
  uint64_t totalBytesReadProgress = 0;         // task: bytes read, progress records included
  uint64_t totalBytesCompressedProgress = 0;   // task: bytes compressed, the same
  uint64_t globalNoOfFiles = 0;                // run: files finished
  uint64_t globalBytesRead = 0;                // run: bytes read of the files finished
  uint64_t globalBytesCompressed = 0;          // run: bytes compressed of the files finished
  uint64_t globalBytesReadProgress = 0;        // run: bytes read, progress records included
  uint64_t globalBytesCompressedProgress = 0;  // run: bytes compressed, the same (Total Written)
  uint64_t quotaBytesRead = 0;          // bytes read of the files finished in this quota interval
  int64_t taskElapsedTimeOffset = 0;    // task: milliseconds of the earlier runs
  int64_t globalElapsedTimeOffset = 0;  // run: milliseconds of the earlier runs
};
