/*
 * Converts a string array to a heap record or back, passing every element through
 * ThreadSafeString, so that both classes share one item format.
 */
#include "Ostrevin/Files/ThreadSafeStrings.h"

#include <cstdlib>

#include "Ostrevin/Files/WorkerHeap.h"

ThreadSafeStrings::ThreadSafeStrings(wxArrayString& a, THREAD_SAFE_STRINGS* record,
                                     THREAD_SAFE_TYPE type)
    : m_record(record) {
  if (type == THREAD_SAFE_FROM_RECORD) {
    for (int32_t i = 0; i < record->count && record->items != nullptr; ++i) {
      wxString s;
      const ThreadSafeString item(s, &record->items[i], THREAD_SAFE_FROM_RECORD);
      a.Add(s);
    }
    return;
  }
  record->count = static_cast<int32_t>(a.GetCount());
  record->items = nullptr;
  // Leaves before allocating, so an empty array never asks for a block of zero items.
  if (record->count == 0) return;
  record->items = static_cast<THREAD_SAFE_STRING*>(
      WorkerHeap::allocate(record->count, sizeof(THREAD_SAFE_STRING)));
  for (int32_t i = 0; i < record->count; ++i) {
    const ThreadSafeString item(a[i], &record->items[i], THREAD_SAFE_TO_RECORD);
  }
}

void ThreadSafeStrings::deleteBuffers() {
  // The texts are freed before the array because their pointers live in it; two strings take three
  // free calls.
  for (int32_t i = 0; i < m_record->count && m_record->items != nullptr; ++i) {
    std::free(m_record->items[i].data);
  }
  std::free(m_record->items);
  m_record->items = nullptr;
  m_record->count = 0;
}
