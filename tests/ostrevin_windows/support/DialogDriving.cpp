/*
 * Drives dialogs in three ways: by handing events straight to a control's handler, by real mouse
 * input while a modal loop runs, and by standing in for message boxes and choosers, whose contents
 * are recorded and answered without showing them. The modal runners build on each other: the
 * stepwise one starts its timer as the script of the plain one, which adds the watchdog.
 */
#include "tests/ostrevin_windows/support/DialogDriving.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "tests/ostrevin/support/OstrevinHarness.h"
#include "tests/ostrevin_windows/support/ModalGuard.h"

namespace ostrevin_window_test {

// In a Windows build "/tmp/a" becomes "C:\tmp\a"; elsewhere the path is unchanged.
std::string typedDirectory(const std::string& path) {
  if (!ostrevin_test::windowsBuild()) return path;
  std::string typed = "C:" + path;
  std::replace(typed.begin(), typed.end(), '/', '\\');
  return typed;
}

void clickButton(wxWindow& dialog, int id) {
  wxWindow* button = dialog.FindWindow(id);
  if (button == nullptr) {
    ADD_FAILURE() << "no button " << id;
    return;
  }
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

// SetValue sends no event, so the box's handlers learn of the change only through the one built
// here, which carries the new state.
void toggleBox(wxCheckBox* box) {
  box->SetValue(!box->GetValue());
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(box->GetValue());
  box->GetEventHandler()->ProcessEvent(event);
}

void settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // Events are handled until the deadline passes; the condition looks at nothing but the clock.
  ostrevin_test::runUntil([&] { return std::chrono::steady_clock::now() > until; });
}

int runModalForReal(wxDialog& dialog, const char* what, std::function<void()> script) {
  ModalGuard::ShowForReal real;
  wxTimer watchdog;
  watchdog.Bind(wxEVT_TIMER, [what](wxTimerEvent&) {
    std::fprintf(stderr, "%s did not end\n", what);
    // Ends the whole test process at once, without destructors, since a stuck modal loop would
    // never return to the test.
    std::_Exit(1);
  });
  watchdog.StartOnce(20000);
  // ShowModal blocks, so the script is queued beforehand and runs from inside the dialog's event
  // loop.
  dialog.CallAfter(script);
  return dialog.ShowModal();
}

int runStepsForReal(wxDialog& dialog, const char* what,
                    const std::vector<std::function<void()>>& steps, size_t* done) {
  *done = 0;
  // Counts only ticks with the dialog on screen, so steps run at ticks 10, 20, 30 and so on, about
  // half a second apart.
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // 50 ms ticks; each step waits ten of them.
    if (!dialog.IsShownOnScreen() || ++ticks % 10 != 0 || *done == steps.size()) return;
    // The count rises before the step runs, so if a step opens a nested event loop, later ticks go
    // on with the next step instead of repeating this one.
    steps[(*done)++]();
  });
  const int ending = runModalForReal(dialog, what, [&] { timer.Start(50); });
  timer.Stop();
  return ending;
}

void clickForReal(wxWindow* window) {
  wxUIActionSimulator input;
  input.MouseMove(
      window->ClientToScreen(wxPoint(window->GetSize().x / 2, window->GetSize().y / 2)));
  input.MouseClick();
}

std::vector<std::string> MessageBoxAnswers::texts() const {
  std::vector<std::string> all;
  for (const Box& box : shown) all.push_back(box.text);
  return all;
}

// Records each message box in `shown`, then answers from the front of the queue, or with OK once
// it is empty: queued Yes and No answer three boxes with Yes, No, OK.
int MessageBoxAnswers::Enter(wxDialog* dialog) {
  auto* box = dynamic_cast<wxMessageDialog*>(dialog);
  if (box == nullptr) return wxID_NONE;
  shown.push_back({FileNameConv::toBytes(box->GetMessage()),
                   FileNameConv::toBytes(box->GetCaption()), box->GetMessageDialogStyle(),
                   box->GetParent()});
  int answer = wxID_OK;
  if (!m_answers.empty()) {
    answer = m_answers.front();
    m_answers.pop_front();
  }
  return answer;
}

// The chooser's settings are noted for the test, and the caller sees a cancelled choice.
int ExpectDirectory::OnInvoked(wxDirDialog* chooser) const {
  m_seen.title = FileNameConv::toBytes(chooser->GetMessage());
  m_seen.start = FileNameConv::toBytes(chooser->GetPath());
  m_seen.style = chooser->GetWindowStyle();
  return wxID_CANCEL;
}

int ExpectFiles::OnInvoked(wxFileDialog* chooser) const {
  m_seen.title = FileNameConv::toBytes(chooser->GetMessage());
  m_seen.start = FileNameConv::toBytes(chooser->GetDirectory());
  // (A chooser of several files has no single name to ask for.)
  if (!chooser->HasFlag(wxFD_MULTIPLE)) m_seen.name = FileNameConv::toBytes(chooser->GetFilename());
  m_seen.wildcard = FileNameConv::toBytes(chooser->GetWildcard());
  m_seen.style = chooser->GetWindowStyle();
  return wxID_CANCEL;
}

}  // namespace ostrevin_window_test
