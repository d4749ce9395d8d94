// ThreadSafeString: the deep copy of one string that the main window hands to a
// new task thread, and the conversion in both directions.
//
// The toolkit's strings are not safe to share between threads (they cache
// their conversions without a lock), so the window builds a record (type
// THREAD_SAFE_TO_RECORD), passes the record by value, and the task thread
// rebuilds its own string from it (THREAD_SAFE_FROM_RECORD). The record's data
// is a heap copy of the string's bytes in the file-name conversion
// (FileNameConv) with a terminating NUL; length counts the bytes without it.
// The converter borrows the string and the record for its lifetime only;
// deleteBuffer frees the record's copy. Out of memory ends the program
// (WorkerHeap).
#pragma once

#include <cstdint>

#include <wx/string.h>

struct THREAD_SAFE_STRING {
  int32_t length;  // bytes, without the NUL
  char* data;
};

enum THREAD_SAFE_TYPE {
  THREAD_SAFE_TO_RECORD = 0,    // fill the record with a copy of the string
  THREAD_SAFE_FROM_RECORD = 1,  // assign the record's text to the string
};

class ThreadSafeString {
 public:
  ThreadSafeString(wxString& s, THREAD_SAFE_STRING* record, THREAD_SAFE_TYPE type);

  // Frees the record's copy and leaves the record empty (length 0, no data).
  void deleteBuffer();

 private:
  THREAD_SAFE_STRING* m_record;
};
