// SplitFilePendingList: the requests an instance holds back while split-file
// processing (or an in-place step) runs, in arrival order.
//
// Owned by its instance. Holds copies of the entries; the data an entry owns
// (after allocData) is freed by the replay through deallocData, or by the
// list's destructor for entries still held. The requests are borrowed.
#pragma once

#include <cstddef>
#include <list>

#include "Compress/Request/SplitFileReqDataHelper.h"

class SplitFilePendingList {
 public:
  SplitFilePendingList() = default;
  // Frees the owned data of entries still held.
  ~SplitFilePendingList();
  SplitFilePendingList(const SplitFilePendingList&) = delete;
  SplitFilePendingList& operator=(const SplitFilePendingList&) = delete;

  // Appends a copy of the entry.
  void push_back(const SplitFileReqDataHelper& entry) { m_List.push_back(entry); }
  bool empty() const { return m_List.empty(); }
  std::size_t size() const { return m_List.size(); }
  SplitFileReqDataHelper& front() { return m_List.front(); }
  // Takes the first entry out (its data is not freed: the caller replays it).
  void pop_front() { m_List.pop_front(); }

  // Set when a close is held.
  bool m_closeStored = false;

 private:
  std::list<SplitFileReqDataHelper> m_List;
};
