/*
 * Progress comes in through the two readAdd forms, which share add() and the m_lastSize mark, and
 * goes out as worker events. maybeSendMessage is the step to call repeatedly: it sits out a hold,
 * checks the interval and picks the event by mode. Only sendMessage clears the since-message
 * figures and restarts the interval; the verification and statistics events carry the totals and
 * change nothing here.
 */
#include "Ostrevin/Files/CollectFileStats.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerClock.h"

namespace {

constexpr int64_t kMessageInterval = 250;  // ms between two file messages

}  // namespace

CollectFileStats::CollectFileStats(int slot, const wxString& fileName, std::atomic<int>& hold,
                                   std::atomic<bool>& abort)
    : m_slot(slot),
      m_fileName(fileName),
      m_lastMessageTime(WorkerClock::now()),
      m_hold(hold),
      m_abort(abort) {}

void CollectFileStats::addDstFile(const wxString& target) { m_target = target; }

void CollectFileStats::setVerifyMode() { m_verifyMode = true; }

void CollectFileStats::add(uint64_t amount) {
  m_totalRead += amount;
  m_totalCompressed += amount;
  m_readSinceMessage += amount;
  m_compressedSinceMessage += amount;
}

void CollectFileStats::readAdd() {
  wxULongLong size;
  {
    // A target that has gone is normal here; the toolkit must not report it.
    wxLogNull noLog;
    size = wxFileName::GetSize(m_target);
  }
  // With 1000 bytes seen before, a size of 1500 adds 500. A later size of 1200 returns here and
  // leaves the mark at 1500, so growth counts again only beyond 1500.
  if (size == wxInvalidSize || size.GetValue() < m_lastSize) return;
  add(size.GetValue() - m_lastSize);
  m_lastSize = size.GetValue();
}

void CollectFileStats::readAdd(uint64_t amount, uint64_t extra) {
  add(amount);
  // Moves the mark along, so that a later measurement does not count these bytes twice: after a
  // first report of 4096, a measured size of 5000 adds 904.
  m_lastSize += amount;
  m_extra = extra;
}

// The window sets the hold to 1 or 0; a negative value, which nothing sets,
// waits a second at a time rather than for ever.
void CollectFileStats::maybeSleep() {
  // The value is loaded again after each sleep, so a hold of 1 that is lifted meanwhile ends at
  // the next waking.
  for (int seconds = m_hold.load(std::memory_order_acquire); seconds != 0;
       seconds = m_hold.load(std::memory_order_acquire)) {
    WorkerClock::sleep(seconds > 0 ? seconds * 1000ul : 1000ul);
  }
}

bool CollectFileStats::canSendMessage() const {
  return WorkerClock::now() - m_lastMessageTime > kMessageInterval;
}

void CollectFileStats::maybeSendMessage() {
  maybeSleep();
  if (!canSendMessage()) return;
  if (m_verifyMode) {
    sendVerifyMessage();
  } else {
    sendMessage();
  }
}

void CollectFileStats::sendMessage() {
  ++m_messageNo;
  Utils::sendFileMessage(m_slot, m_fileName, m_readSinceMessage, m_compressedSinceMessage,
                         m_messageNo, false, m_extra);
  m_readSinceMessage = 0;
  m_compressedSinceMessage = 0;
  // Taken after the sending, so time spent in the sender does not shorten the next interval.
  m_lastMessageTime = WorkerClock::now();
}

void CollectFileStats::sendVerifyMessage() {
  Utils::sendVerifyMessage(m_slot, m_fileName, m_totalRead, m_totalCompressed, false);
}

void CollectFileStats::sendStatisticsMessage() {
  Utils::sendStatisticsMessage(m_slot, m_fileName, m_totalRead, m_totalCompressed, false);
}
