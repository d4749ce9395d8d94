/*
 * Keeps block ids unique by searching before each append, and expects them to leave in the order
 * they came, oldest first.
 */
#include "Compress/Segment/AllocatedBlockList.h"

#include <algorithm>

#include "Utils/SysLog.h"

bool AllocatedBlockList::AddAllocatedBlock(u32 id) {
  if (IsAllocatedBlock(id)) return false;
  m_List.push_back(id);
  return true;
}

void AllocatedBlockList::FreeAllocatedBlock(u32 id) {
  auto it = std::find(m_List.begin(), m_List.end(), id);
  if (it == m_List.end()) return;
  // Removal out of order is only reported; the entry is still erased below. Logging comes first so
  // that the message shows the list as it was found.
  if (it != m_List.begin()) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1403,
                   "FreeAllocatedBlock - BlockID=%u HeadBlockID=%u size=%llu\n", id, m_List.front(),
                   static_cast<unsigned long long>(m_List.size()));
  }
  m_List.erase(it);
}

int AllocatedBlockList::IsAllocatedBlock(u32 id) const {
  return std::find(m_List.begin(), m_List.end(), id) != m_List.end() ? 1 : 0;
}
