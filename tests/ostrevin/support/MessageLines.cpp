/*
 * Handles waiting events first, then makes one line per arrival, in order: a record of type 7 with
 * text "abc" gives "7 abc".
 */
#include "tests/ostrevin/support/MessageLines.h"

#include "Ostrevin/Files/WorkerEvent.h"

namespace ostrevin_test {

Lines MessageLines(RecordingHandler& window) {
  window.drain();
  Lines lines;
  for (const RecordingHandler::Arrival& arrival : window.arrivals()) {
    const WorkerEvent& r = *arrival.record;
    lines.push_back(std::to_string(r.type) + " " + RecordingHandler::bytes(r.text2, r.length2));
  }
  return lines;
}

}  // namespace ostrevin_test
