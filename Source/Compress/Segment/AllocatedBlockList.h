// AllocatedBlockList: the segment's data blocks that were allocated and are not
// yet closed, in order of addition and without duplicates (the index flush
// writes one block-info record for each). Short by nature; searched linearly.
// Owns its entries; not thread-safe.
#pragma once

#include <cstddef>
#include <list>

#include "SysUtils/SysTypes.h"

class AllocatedBlockList {
 public:
  using List = std::list<u32>;

  // Appends the id unless it is already in the list. True when appended.
  bool AddAllocatedBlock(u32 id);
  // Removes the id; message 1403 when it is found but is not the first entry.
  // An id not in the list changes nothing and is not reported.
  void FreeAllocatedBlock(u32 id);
  // 1 when the id is in the list, else 0.
  int IsAllocatedBlock(u32 id) const;

  std::size_t Size() const { return m_List.size(); }
  bool Empty() const { return m_List.empty(); }
  void Clear() { m_List.clear(); }
  const List& Entries() const { return m_List; }

 private:
  List m_List;
};
