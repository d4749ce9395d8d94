// Screenshots of the private display, kept for a person to look at and never
// compared by pixels. takeScreenshot(label) saves the whole screen with
// "import -display :N -window root" as <label>.png in a directory of the build
// tree named after the running test (<build>/screenshots/<Suite>.<Test>/), and
// returns the file's path, empty when none was written. It captures what the X
// server holds at that moment: let the toolkit paint first (wxWindow::Update,
// or the event loop). There is no window manager, so no title bar shows.
#pragma once

#include <string>

namespace ostrevin_window_test {

std::string takeScreenshot(const std::string& label);

}  // namespace ostrevin_window_test
