#include "Compress/Segment/BlockIntervalSet.h"

BlockIntervalSet::const_iterator& BlockIntervalSet::const_iterator::operator++() {
  if (m_Id < m_Run->second) {
    ++m_Id;
  } else {
    ++m_Run;
    m_Id = m_Run == m_End ? 0 : m_Run->first;
  }
  return *this;
}

bool BlockIntervalSet::Contains(u32 id) const {
  auto it = m_Runs.upper_bound(id);
  if (it == m_Runs.begin()) return false;
  --it;
  return id <= it->second;
}

u64 BlockIntervalSet::InsertRange(u32 first, u32 last) {
  if (first > last) return 0;
  u64 newFirst = first;
  u64 newLast = last;
  u64 covered = 0;  // ids of the new range already present
  // Start at the last run that begins at or before `first`; it may overlap or
  // touch the new range. Work in 64 bits so that last + 1 cannot wrap.
  auto it = m_Runs.upper_bound(first);
  if (it != m_Runs.begin()) {
    auto prev = std::prev(it);
    if (static_cast<u64>(prev->second) + 1 >= first) it = prev;
  }
  while (it != m_Runs.end() && it->first <= newLast + 1) {
    const u64 runFirst = it->first;
    const u64 runLast = it->second;
    const u64 lo = runFirst > first ? runFirst : first;
    const u64 hi = runLast < last ? runLast : last;
    if (lo <= hi) covered += hi - lo + 1;
    if (runFirst < newFirst) newFirst = runFirst;
    if (runLast > newLast) newLast = runLast;
    m_Count -= runLast - runFirst + 1;
    it = m_Runs.erase(it);
  }
  m_Runs.emplace(static_cast<u32>(newFirst), static_cast<u32>(newLast));
  m_Count += newLast - newFirst + 1;
  return (static_cast<u64>(last) - first + 1) - covered;
}

void BlockIntervalSet::InsertAll(const BlockIntervalSet& other) {
  if (&other == this) return;
  for (const auto& [first, last] : other.m_Runs) InsertRange(first, last);
}

u64 BlockIntervalSet::EraseRange(u32 first, u32 last) {
  if (first > last) return 0;
  u64 removed = 0;
  auto it = m_Runs.upper_bound(first);
  if (it != m_Runs.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= first) it = prev;
  }
  while (it != m_Runs.end() && it->first <= last) {
    const u32 runFirst = it->first;
    const u32 runLast = it->second;
    const u32 lo = runFirst > first ? runFirst : first;
    const u32 hi = runLast < last ? runLast : last;
    removed += static_cast<u64>(hi) - lo + 1;
    it = m_Runs.erase(it);
    // Keep the parts of the run outside [first, last].
    if (runFirst < first) m_Runs.emplace(runFirst, first - 1);
    if (runLast > last) {
      m_Runs.emplace(last + 1, runLast);
      break;  // this run reached past the range: no later run can overlap it
    }
  }
  m_Count -= removed;
  return removed;
}
