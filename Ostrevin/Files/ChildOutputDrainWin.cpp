// Windows bodies of ChildOutputDrain: the toolkit's pipe streams here are no
// descriptors of the C runtime and cannot be polled. The thread asks each
// stream whether anything is waiting (the toolkit peeks at the pipe) and only
// then reads, so a read never waits for the child; when both were empty it
// looks again after a short sleep. A stream whose writer has gone reports the
// end of its data and is marked ended.
#include "Ostrevin/Files/ChildOutputDrain.h"

#include <windows.h>

#include <atomic>
#include <system_error>

#include <wx/log.h>
#include <wx/stream.h>

namespace {

constexpr DWORD kIdleWait = 20;  // ms between two looks at empty pipes

// Reads what is waiting: how many bytes, or -1 when the stream has ended or
// cannot be read. A stream that has something waiting answers a read at once
// with at most what is there, and the toolkit's read asks again only while
// more waits.
long dropWaiting(wxInputStream& stream) {
  char buffer[65536];
  long dropped = 0;
  while (stream.CanRead()) {
    stream.Read(buffer, sizeof buffer);
    if (stream.LastRead() == 0) return -1;
    dropped += static_cast<long>(stream.LastRead());
  }
  return stream.GetLastError() == wxSTREAM_NO_ERROR ? dropped : -1;
}

}  // namespace

ChildOutputDrain::ChildOutputDrain(wxInputStream* output, wxInputStream* error)
    : m_streams{output, error},
      m_fds{output != nullptr ? 0 : -1, error != nullptr ? 0 : -1},
      m_stop(-1) {
  if (output == nullptr && error == nullptr) return;
  m_stop = 0;
  try {
    m_thread = std::thread(&ChildOutputDrain::run, this);
  } catch (const std::system_error&) {
    m_stop = -1;
  }
}

ChildOutputDrain::~ChildOutputDrain() { finish(); }

void ChildOutputDrain::dropAvailable(int i) {
  if (m_fds[i] >= 0 && dropWaiting(*m_streams[i]) < 0) m_fds[i] = -1;
}

void ChildOutputDrain::run() {
  // The toolkit logs a failed look at a pipe; a dropped pipe has no reader
  // for that.
  wxLogNull noLog;
  std::atomic_ref<int> stop(m_stop);
  while (stop.load(std::memory_order_acquire) == 0 && (m_fds[0] >= 0 || m_fds[1] >= 0)) {
    long dropped = 0;
    for (int i = 0; i < 2; ++i) {
      if (m_fds[i] < 0) continue;
      const long got = dropWaiting(*m_streams[i]);
      if (got < 0)
        m_fds[i] = -1;
      else
        dropped += got;
    }
    if (dropped == 0) Sleep(kIdleWait);
  }
}

void ChildOutputDrain::finish() {
  if (m_thread.joinable()) {
    std::atomic_ref<int>(m_stop).store(1, std::memory_order_release);
    m_thread.join();
  }
  m_stop = -1;
  wxLogNull noLog;
  for (int i = 0; i < 2; ++i) {
    dropAvailable(i);
    m_fds[i] = -1;  // no longer borrowed: the owner may delete the streams now
  }
}
