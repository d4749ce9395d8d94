/*
 * Raises a thread's indentation level on entering a scope and lowers it on leaving, with m_bRaised
 * recording whether there is anything to undo.
 */
#include "Utils/trq_sequence/TabulationHelper.h"

#include <cstdio>

#include "Utils/trq_sequence/CyclicBuffer.h"

void TabulationHelper::incTab(CyclicBuffer* buffer) {
  m_pBuffer = buffer;
  m_ThreadIndex = CyclicBuffer::CurrentThreadIndex();
  if (m_ThreadIndex < 0 || m_ThreadIndex >= CyclicBuffer::kIndentThreads) {
    std::printf("ERROR %s,%d: thread ID(%d) is wrong.\n", "incTab", 593, m_ThreadIndex);
    return;
  }
  int& level = buffer->m_Indent[m_ThreadIndex];
  // At the maximum level m_bRaised stays false, so the destructor does not take back a step that
  // was never made.
  if (level < CyclicBuffer::kMaxIndentLevel) {
    ++level;
    m_bRaised = true;
  }
}

void TabulationHelper::decTab() {
  if (!m_pBuffer || !m_bRaised || m_ThreadIndex < 0 ||
      m_ThreadIndex >= CyclicBuffer::kIndentThreads)
    return;
  int& level = m_pBuffer->m_Indent[m_ThreadIndex];
  if (level <= 0) {
    std::printf("ERROR %s,%d: level[%d]=%d is negative.\n", "~TabulationHelper", 610, m_ThreadIndex,
                level);
    level = 0;
    return;
  }
  --level;
}
