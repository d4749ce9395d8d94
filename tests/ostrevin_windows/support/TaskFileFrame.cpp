/*
 * Writes the given text as a task file and opens a main window on it; the file has to exist before
 * the window gets its path.
 */
#include "tests/ostrevin_windows/support/TaskFileFrame.h"

#include <wx/app.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/support/TestDir.h"

namespace ostrevin_window_test {

namespace {

wxString text(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

}  // namespace

TaskFileFrame::TaskFileFrame(const std::string& taskFile, const std::string& session) {
  const std::string path = ostrevin_test::processDir() + "/tasks.ini";
  TestDir::WriteFile(path, taskFile);
  m_frame = new MainFrame(nullptr, ID_MAIN_FRAME, "/opt/Ostrevin", text(session), text(path));
}

TaskFileFrame::~TaskFileFrame() {
  m_frame->Destroy();
  wxTheApp->ProcessIdle();
  // The mount query belongs to the class, not to one window, so a replacement set by a test would
  // otherwise reach the next frame.
  MainFrame::replaceMountQuery(nullptr);
}

}  // namespace ostrevin_window_test
