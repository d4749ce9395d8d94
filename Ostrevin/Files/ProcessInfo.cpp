/*
 * Moves a slot through its states with release stores, so that a reader who sees a new state also
 * sees the words stored before it.
 */
#include "Ostrevin/Files/ProcessInfo.h"

#include <unistd.h>

ProcessSlot processInfo[PROCESS_SLOTS];

void ProcessSlot::markStarted(int32_t childPid, int32_t childHandle) {
  handle.store(childHandle, std::memory_order_relaxed);
  pid.store(childPid, std::memory_order_release);
  exitCode.store(0, std::memory_order_relaxed);
  state.store(PROCESS_RUNNING, std::memory_order_release);
}

void ProcessSlot::markEnded(int32_t code) {
  exitCode.store(code, std::memory_order_relaxed);
  state.store(PROCESS_ENDED, std::memory_order_release);
  ended.notify();
}

// The exchange gives the descriptor to one caller only, so reset cannot close one already taken.
int32_t ProcessSlot::takeHandle() { return handle.exchange(-1, std::memory_order_acq_rel); }

void ProcessSlot::reset() {
  const int32_t left = takeHandle();
  if (left >= 0) close(left);
  state.store(PROCESS_IDLE);
  pid.store(0);
  exitCode.store(0);
}
