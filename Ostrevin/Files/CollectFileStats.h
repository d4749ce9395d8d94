// CollectFileStats: the progress meter of one file on its file thread.
//
// It learns progress either by measuring how far the target has grown
// (readAdd(), while the engine writes it) or from explicit reports of the copy
// and verification loops (readAdd(amount, extra)), and turns it into worker
// events at most every 250 ms (maybeSendMessage). Every increment goes to both
// totals and to both since-message figures, which the events carry as bytes
// read and bytes compressed; in verification mode the figures are percentage
// points. It holds its thread while the task's hold value is set and gives it
// the task's stop flag.
//
// Borrows the file name, the hold value (seconds, 0 for no hold) and the stop
// flag, which must outlive it; the hold value and the stop flag are written by
// other threads and read here at each use. Used by its own file thread only.
// Times come from WorkerClock.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/string.h>

class CollectFileStats {
 public:
  CollectFileStats(int slot, const wxString& fileName, std::atomic<int>& hold,
                   std::atomic<bool>& abort);

  // The target whose growth readAdd() measures.
  void addDstFile(const wxString& target);
  void setVerifyMode();
  uint64_t getTotalRead() const { return m_totalRead; }
  bool isAbort() const { return m_abort.load(std::memory_order_acquire); }

  // Adds the target's growth since the last measurement. A target that cannot
  // be read, or is smaller than at the last measurement, adds nothing.
  void readAdd();
  // Adds `amount`, which also counts as growth of the target, and keeps
  // `extra` (the plain copy's file size) for the next file message.
  void readAdd(uint64_t amount, uint64_t extra);

  // Returns once the hold value is 0, sleeping its number of seconds at a time.
  void maybeSleep();
  // More than 250 ms since the last file message.
  bool canSendMessage() const;
  // maybeSleep, then, when canSendMessage, sendVerifyMessage in verification
  // mode and sendMessage otherwise.
  void maybeSendMessage();
  // 502 with the since-message figures and the next message number; clears the
  // figures and restarts the 250 ms.
  void sendMessage();
  // 503 with the totals; leaves the time of the last file message alone.
  void sendVerifyMessage();
  // 508 with the totals, when the file is done.
  void sendStatisticsMessage();

 private:
  void add(uint64_t amount);

  int m_slot;
  const wxString& m_fileName;
  int m_messageNo = 0;
  uint64_t m_totalRead = 0;
  uint64_t m_totalCompressed = 0;
  uint64_t m_extra = 0;
  uint64_t m_readSinceMessage = 0;
  uint64_t m_compressedSinceMessage = 0;
  int64_t m_lastMessageTime;
  std::atomic<int>& m_hold;
  std::atomic<bool>& m_abort;
  bool m_verifyMode = false;
  uint64_t m_lastSize = 0;
  wxString m_target;
};
