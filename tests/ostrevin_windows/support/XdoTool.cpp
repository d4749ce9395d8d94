/*
 * Drives and inspects X windows by running one xdotool command per query or action and parsing its
 * text output. Window ids stay strings throughout: the find functions return them, and the
 * geometry, name and key functions hand them back to xdotool. clickBox() chains the steps, from id
 * to geometry to a pointer click.
 */
#include "tests/ostrevin_windows/support/XdoTool.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "tests/ostrevin_windows/support/ChildProcess.h"
#include "tests/ostrevin_windows/support/Screenshot.h"

namespace ostrevin_window_test {

namespace {

// `text` as a regular expression that matches exactly it.
std::string exactPattern(const std::string& text) {
  // xdotool searches by regular expression, so special characters are escaped and both ends
  // anchored: "a.b (c)" becomes "^a\.b \(c\)$".
  std::string pattern = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// The exit code is not looked at: a search that prints nothing gives an empty list.
std::vector<std::string> idsOf(const ChildResult& result) {
  std::vector<std::string> ids;
  std::istringstream lines(result.out);
  std::string id;
  while (lines >> id) ids.push_back(id);
  return ids;
}

}  // namespace

std::vector<std::string> findWindows(const std::string& name) {
  return idsOf(runChild({"xdotool", "search", "--onlyvisible", "--name", exactPattern(name)}));
}

std::vector<std::string> findWindowsOf(int pid) {
  return idsOf(runChild({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
}

std::string windowName(const std::string& id) {
  ChildResult result = runChild({"xdotool", "getwindowname", id});
  if (result.exitCode != 0) return "";
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result.out;
}

// "xdotool getwindowgeometry --shell" answers X=, Y=, WIDTH=, HEIGHT= lines.
bool windowGeometry(const std::string& id, WindowGeometry* geometry) {
  const ChildResult result = runChild({"xdotool", "getwindowgeometry", "--shell", id});
  if (result.exitCode != 0) return false;
  // Counts the wanted keys, so output lacking one of the four is a failure even when xdotool exits
  // with 0.
  int found = 0;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") geometry->x = value, ++found;
    if (key == "Y") geometry->y = value, ++found;
    if (key == "WIDTH") geometry->width = value, ++found;
    if (key == "HEIGHT") geometry->height = value, ++found;
  }
  return found == 4;
}

bool clickAt(int x, int y) {
  return runChild({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
             .exitCode == 0;
}

bool clickBox(const std::vector<std::string>& ids, const std::string& shotLabel) {
  if (ids.empty()) return false;
  WindowGeometry box;
  if (!windowGeometry(ids[0], &box)) return false;
  if (!shotLabel.empty()) {
    // Gives the box time to paint before the picture is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    takeScreenshot(shotLabel);
  }
  // Halfway across and 16 pixels above the bottom edge: a 200x120 box at (100, 50) is clicked at
  // (200, 154).
  return clickAt(box.x + box.width / 2, box.y + box.height - 16);
}

bool pressKeys(const std::string& id, const std::string& keys) {
  // --sync waits until the focus has moved. If that fails, the keys are not sent, as they could
  // reach another window.
  return runChild({"xdotool", "windowfocus", "--sync", id}).exitCode == 0 &&
         runChild({"xdotool", "key", keys}).exitCode == 0;
}

}  // namespace ostrevin_window_test
