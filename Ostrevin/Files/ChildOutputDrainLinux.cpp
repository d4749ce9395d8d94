// Linux bodies of ChildOutputDrain: poll on the descriptors under the
// toolkit's file streams and an eventfd that finish() writes.
#include "Ostrevin/Files/ChildOutputDrain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <wx/wfstream.h>

#include "Ostrevin/Files/ChildEndSignalBlock.h"

namespace {

// A pipe stream of the toolkit is a file stream on this system.
int descriptorOf(wxInputStream* stream) {
  const wxFileInputStream* file = dynamic_cast<wxFileInputStream*>(stream);
  return file != nullptr && file->GetFile() != nullptr ? file->GetFile()->fd() : -1;
}

void makeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

ChildOutputDrain::ChildOutputDrain(wxInputStream* output, wxInputStream* error)
    : m_streams{output, error}, m_fds{descriptorOf(output), descriptorOf(error)}, m_stop(-1) {
  for (const int fd : m_fds) {
    if (fd >= 0) makeNonBlocking(fd);
  }
  m_stop = eventfd(0, EFD_CLOEXEC);
  if (m_stop < 0) return;
  try {
    const ChildEndSignalBlock childEnds;  // SIGCHLD is the window thread's
    m_thread = std::thread(&ChildOutputDrain::run, this);
  } catch (const std::system_error&) {
    close(m_stop);
    m_stop = -1;
  }
}

ChildOutputDrain::~ChildOutputDrain() { finish(); }

void ChildOutputDrain::dropAvailable(int i) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(m_fds[i], buffer, sizeof buffer);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || errno != EAGAIN) m_fds[i] = -1;
    return;
  }
}

void ChildOutputDrain::run() {
  for (;;) {
    pollfd waits[3] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}, {m_stop, POLLIN, 0}};
    if (poll(waits, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (waits[i].revents != 0) dropAvailable(i);
    }
  }
}

void ChildOutputDrain::finish() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    while (write(m_stop, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }
  if (m_stop >= 0) {
    close(m_stop);
    m_stop = -1;
  }
  for (int i = 0; i < 2; ++i) {
    if (m_fds[i] >= 0) dropAvailable(i);
    m_fds[i] = -1;  // no longer borrowed: the owner may close them now
  }
}
