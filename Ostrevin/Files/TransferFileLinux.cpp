/*
 * Writes a text to a file with one write call, closes it through a replaceable close step and
 * judges success by the size on disk.
 */
#include "Ostrevin/Files/TransferFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "Ostrevin/Files/WorkerClock.h"

namespace {

constexpr int kCloseRetries = 23;
constexpr unsigned long kCloseRetryStep = 300;  // ms, times the attempt number

bool systemClose(int& fd) {
  const int result = close(fd);
  fd = -1;
  return result == 0;
}

std::atomic<TransferFile::CloseFunction> gClose{nullptr};

bool closeOnce(int& fd) {
  // A descriptor already released counts as closed, which ends the retries: when the system's
  // close fails on attempt 0, fd is -1, so attempt 1 sleeps 300 ms and returns true here.
  if (fd < 0) return true;
  const TransferFile::CloseFunction replaced = gClose.load(std::memory_order_acquire);
  return replaced ? replaced(fd) : systemClose(fd);
}

// write() once; a write cut short by a signal before anything was written is
// the same single call made again, not a second piece.
ssize_t writeAll(int fd, const std::string& text) {
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  return written;
}

}  // namespace

void TransferFile::replaceClose(CloseFunction close) {
  gClose.store(close, std::memory_order_release);
}

void TransferFile::closeWithRetries(int& fd) {
  for (int attempt = 0; attempt <= kCloseRetries; ++attempt) {
    // Only a replaced close that keeps fd open can use up all retries; the waits then add up to
    // 300 * 276 = 82,800 ms.
    if (attempt > 0) WorkerClock::sleep(kCloseRetryStep * static_cast<unsigned long>(attempt));
    if (closeOnce(fd)) return;
  }
}

bool TransferFile::write(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A short write fails like an error does; the result is settled, so one close without retries is
  // enough.
  if (writeAll(fd, text) != static_cast<ssize_t>(text.size())) {
    closeOnce(fd);
    return false;
  }
  closeWithRetries(fd);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  return static_cast<uint64_t>(status.st_size) >= text.size();
}
