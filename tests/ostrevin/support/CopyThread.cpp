/*
 * Gives one copy operation its statistics objects and slot, on a new thread or the caller's, and
 * keeps its result until the test collects it through finish.
 */
#include "tests/ostrevin/support/CopyThread.h"

#include "tests/ostrevin/support/FileThread.h"

CopyThread::CopyThread(int slot, const wxString& name)
    : m_slot(slot),
      m_name(name),
      m_copyStats(slot, m_name, hold, abort),
      m_verifyStats(slot, m_name, hold, abort) {
  m_verifyStats.setVerifyMode();
}

CopyThread::~CopyThread() {
  if (m_thread.joinable()) finish();
}

void CopyThread::start(Operation operation) {
  m_thread = std::thread([this, operation] {
    Utilities::CopyFile copy(&m_copyStats, &m_verifyStats, m_slot);
    // The result is stored before the flag, so whoever sees done() return true can read a finished
    // result.
    m_result = operation(copy);
    m_done.store(true);
  });
}

int CopyThread::runHere(const Operation& operation) {
  Utilities::CopyFile copy(&m_copyStats, &m_verifyStats, m_slot);
  m_result = operation(copy);
  m_done.store(true);
  return m_result;
}

bool CopyThread::finish() {
  const bool returned = FileThread::awaitWorker(m_slot, [this] { return done(); });
  if (m_thread.joinable()) m_thread.join();
  return returned;
}
