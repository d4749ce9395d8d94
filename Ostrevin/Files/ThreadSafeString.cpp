/*
 * Constructing the object does the whole conversion; the destructor frees nothing, so a filled
 * record keeps its heap copy until deleteBuffer runs.
 */
#include "Ostrevin/Files/ThreadSafeString.h"

#include <cstdlib>

#include "Ostrevin/Files/Utils.h"

ThreadSafeString::ThreadSafeString(wxString& s, THREAD_SAFE_STRING* record, THREAD_SAFE_TYPE type)
    : m_record(record) {
  if (type == THREAD_SAFE_TO_RECORD) {
    record->length = 0;
    record->data = Utils::wxStringToBuffer(s, &record->length);
  } else {
    s = Utils::bufferToString(record->data, record->length);
  }
}

void ThreadSafeString::deleteBuffer() {
  std::free(m_record->data);
  // Cleared because free accepts null, which makes a second call harmless.
  m_record->data = nullptr;
  m_record->length = 0;
}
