// Windows bodies of ChildOutputDrain: the descriptors are the C runtime's on
// pipe handles, which cannot be polled; the thread asks each pipe how much is
// waiting, reads that, and looks again after a short sleep when both were
// empty. A pipe whose writer has gone reports so and is marked ended.
#include "Ostrevin/Files/ChildOutputDrain.h"

#include <windows.h>
#include <io.h>

#include <atomic>
#include <system_error>

namespace {

constexpr DWORD kIdleWait = 20;  // ms between two looks at empty pipes

// Reads what is waiting; false when the pipe has ended or cannot be read.
bool dropWaiting(int fd) {
  const HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD waiting = 0;
  if (pipe == INVALID_HANDLE_VALUE || !PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr))
    return false;
  char buffer[65536];
  while (waiting > 0) {
    const DWORD want = waiting < sizeof buffer ? waiting : static_cast<DWORD>(sizeof buffer);
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) return false;
    waiting -= got;
  }
  return true;
}

}  // namespace

ChildOutputDrain::ChildOutputDrain(int outFd, int errFd) : m_fds{outFd, errFd}, m_stop(-1) {
  if (outFd < 0 && errFd < 0) return;
  m_stop = 0;
  try {
    m_thread = std::thread(&ChildOutputDrain::run, this);
  } catch (const std::system_error&) {
    m_stop = -1;
  }
}

ChildOutputDrain::~ChildOutputDrain() { finish(); }

void ChildOutputDrain::dropAvailable(int i) {
  if (m_fds[i] >= 0 && !dropWaiting(m_fds[i])) m_fds[i] = -1;
}

void ChildOutputDrain::run() {
  std::atomic_ref<int> stop(m_stop);
  while (stop.load(std::memory_order_acquire) == 0 && (m_fds[0] >= 0 || m_fds[1] >= 0)) {
    dropAvailable(0);
    dropAvailable(1);
    Sleep(kIdleWait);
  }
}

void ChildOutputDrain::finish() {
  if (m_thread.joinable()) {
    std::atomic_ref<int>(m_stop).store(1, std::memory_order_release);
    m_thread.join();
  }
  m_stop = -1;
  for (int i = 0; i < 2; ++i) {
    dropAvailable(i);
    m_fds[i] = -1;  // no longer borrowed: the owner may close them now
  }
}
