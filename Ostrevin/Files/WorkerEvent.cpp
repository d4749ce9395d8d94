/*
 * Creates records as single zero-filled blocks and frees them together with the texts they own.
 */
#include "Ostrevin/Files/WorkerEvent.h"

#include <cstdlib>

#include "Ostrevin/Files/WorkerHeap.h"

WorkerEvent* WorkerEvent::create(int type) {
  auto* record = static_cast<WorkerEvent*>(WorkerHeap::allocate(1, sizeof(WorkerEvent)));
  record->type = type;
  return record;
}

void WorkerEvent::release(WorkerEvent* record) {
  if (record == nullptr) return;
  std::free(record->text1);
  std::free(record->text2);
  // Unfilled entries are null, which free ignores, so argCount is not needed.
  for (WorkerEventArg& arg : record->args) std::free(arg.text);
  std::free(record);
}
