#include "tests/ostrevin_windows/support/FrameUnderTest.h"

#include <wx/app.h>
#include <wx/time.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "tests/ostrevin/support/OstrevinHarness.h"

namespace ostrevin_window_test {

namespace {

wxString fromBytes(const std::string& bytes) {
  return FileNameConv::fromBytes(bytes.data(), bytes.size());
}

}  // namespace

FrameUnderTest::FrameUnderTest(const std::string& taskFile, const std::string& session)
    : m_frame(new MainFrame(nullptr, ID_MAIN_FRAME, "/opt/Ostrevin", fromBytes(session),
                            fromBytes(taskFile))) {}

FrameUnderTest::~FrameUnderTest() {
  m_frame->Destroy();
  wxTheApp->ProcessIdle();
}

void settle(int ms) {
  const wxLongLong until = wxGetLocalTimeMillis() + ms;
  ostrevin_test::runUntil([&] { return wxGetLocalTimeMillis() >= until; });
}

}  // namespace ostrevin_window_test
