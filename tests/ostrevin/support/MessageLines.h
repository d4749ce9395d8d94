// The message lines the worker threads posted, for the tests that compare
// what reached the window.
#pragma once

#include <string>
#include <vector>

#include "tests/ostrevin/support/RecordingHandler.h"

namespace ostrevin_test {

using Lines = std::vector<std::string>;

// Every record that has arrived at `window` so far, as "<type> <text2>".
Lines MessageLines(RecordingHandler& window);

}  // namespace ostrevin_test
