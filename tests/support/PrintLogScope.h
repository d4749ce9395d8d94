// PrintLogScope: when it goes, the text log's module state goes back to that
// of a process that never opened it (ResetPrintLogForTest), so that a test
// case that opens the log leaves the process as it found it. Header-only,
// test-only.
#pragma once

#include "Utils/PrintLog.h"

class PrintLogScope {
 public:
  PrintLogScope() = default;
  ~PrintLogScope() { ResetPrintLogForTest(); }
  PrintLogScope(const PrintLogScope&) = delete;
  PrintLogScope& operator=(const PrintLogScope&) = delete;
};
