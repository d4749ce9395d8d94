/*
 * Keeps the gate in one atomic pointer; without a gate, refuse() returns 0 and leaves errno as it
 * was.
 */
#include "Ostrevin/Files/FileSeam.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

std::atomic<FileSeam::Gate*> gGate{nullptr};

}  // namespace

void FileSeam::replaceGate(Gate* gate) { gGate.store(gate, std::memory_order_release); }

int FileSeam::refuse(Operation operation, const std::string& path, const std::string& to) {
  // Pairs with the release store in replaceGate(), so the gate's own setup is visible here.
  Gate* const gate = gGate.load(std::memory_order_acquire);
  if (gate == nullptr) return 0;
  const int error = gate->before(operation, path, to);
  if (error != 0) leaveError(error);
  return error;
}
