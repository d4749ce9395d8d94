// The window tests' names for the harness's engine placing
// (tests/ostrevin/support/EngineInStartDir.h), which the headless tests
// share.
#pragma once

#include "tests/ostrevin/support/EngineInStartDir.h"

namespace ostrevin_window_test {

using ostrevin_test::engineBinary;
using ostrevin_test::placeEngine;

}  // namespace ostrevin_window_test
