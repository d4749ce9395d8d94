// ThreadSafeStrings: the deep copy of a string array that the main window hands
// to a new task thread, and the conversion in both directions.
//
// THREAD_SAFE_TO_RECORD sets count to the array's count and, when it is above
// 0, items to a heap array of that many THREAD_SAFE_STRING copies in order (see
// ThreadSafeString); with no elements items stays null. THREAD_SAFE_FROM_RECORD
// appends every copy to the array, in order. The converter borrows the array
// and the record for its lifetime only; deleteBuffers releases the whole copy.
// Out of memory ends the program (WorkerHeap).
#pragma once

#include <cstdint>

#include <wx/arrstr.h>

#include "Ostrevin/Files/ThreadSafeString.h"

struct THREAD_SAFE_STRINGS {
  int32_t count;
  THREAD_SAFE_STRING* items;  // count copies; null when count is 0
};

class ThreadSafeStrings {
 public:
  ThreadSafeStrings(wxArrayString& a, THREAD_SAFE_STRINGS* record, THREAD_SAFE_TYPE type);

  // Frees the data of every item and the item array, and leaves the record
  // empty (count 0, no items).
  void deleteBuffers();

 private:
  THREAD_SAFE_STRINGS* m_record;
};
