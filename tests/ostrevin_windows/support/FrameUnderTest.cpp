/*
 * Builds a main window over a task file and reads the message lines back out of its tree. Strings
 * pass through FileNameConv in both directions, so tests give and compare plain bytes.
 */
#include "tests/ostrevin_windows/support/FrameUnderTest.h"

#include <wx/app.h>
#include <wx/time.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/MyMessages.h"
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
  // Destroy only queues a top-level window for deletion; the idle pass that follows deletes it, so
  // the frame is gone before the next one is built.
  m_frame->Destroy();
  wxTheApp->ProcessIdle();
}

std::vector<std::string> taskLines(MainFrame& frame, int task) {
  std::vector<std::string> lines;
  MyMessages& tree = *frame.messageTree;
  // Checked first, so that no header is asked for beyond those the tree has.
  if (task >= tree.messageCounts().getNoOfTaskHeaders()) return lines;
  wxTreeItemIdValue cookie;
  const wxTreeItemId header = tree.taskHeader(task);
  for (wxTreeItemId item = tree.GetFirstChild(header, cookie); item.IsOk();
       item = tree.GetNextChild(header, cookie)) {
    // "T done" gives "done"; a line shorter than two bytes would make substr throw.
    lines.push_back(FileNameConv::toBytes(tree.GetItemText(item)).substr(2));
  }
  return lines;
}

void settle(int ms) {
  const wxLongLong until = wxGetLocalTimeMillis() + ms;
  ostrevin_test::runUntil([&] { return wxGetLocalTimeMillis() >= until; });
}

}  // namespace ostrevin_window_test
