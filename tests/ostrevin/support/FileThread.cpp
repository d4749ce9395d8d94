/*
 * Runs the decompression on a second thread while the main thread keeps handling events, which the
 * worker may need in order to return.
 */
#include "tests/ostrevin/support/FileThread.h"

#include <wx/utils.h>

#include "Ostrevin/Files/ProcessInfo.h"
#include "tests/ostrevin/support/OstrevinHarness.h"

FileThread::FileThread(int slot, const wxString& source, const wxString& target)
    : m_slot(slot),
      m_source(source),
      m_target(target),
      m_stats(slot, m_source, hold, abort),
      m_file(&m_stats, m_source, m_target, slot) {}

FileThread::~FileThread() {
  // A test that left early still has its events handled here; joining at once could block forever.
  if (m_thread.joinable()) finish();
  join();
}

void FileThread::start(bool scan, bool upgradePriv) {
  m_thread = std::thread([this, scan, upgradePriv] {
    m_code = m_file.DeCompressFile(scan, upgradePriv);
    // Set after the result, so whoever sees done() true may read code().
    m_done.store(true);
  });
}

bool FileThread::finish() {
  const bool returned = awaitWorker(m_slot, [this] { return done(); });
  join();
  return returned;
}

bool FileThread::awaitWorker(int slot, const std::function<bool()>& done) {
  if (ostrevin_test::runUntil(done)) return true;
  const int pid = processInfo[slot].pid.load();
  if (pid > 0) wxKill(pid, wxSIGKILL);
  // The second wait lets the worker notice the killed engine before the slot is marked.
  if (!ostrevin_test::runUntil(done)) processInfo[slot].markEnded(-99);
  return false;
}

void FileThread::join() {
  if (m_thread.joinable()) m_thread.join();
}
