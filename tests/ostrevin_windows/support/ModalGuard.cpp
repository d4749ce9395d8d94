/*
 * Fails the running test for an unexpected modal dialog and cancels it, unless a ShowForReal is
 * alive, when wxID_NONE lets the dialog be shown.
 */
#include "tests/ostrevin_windows/support/ModalGuard.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

namespace {

int gAnswered = 0;
int gShowForReal = 0;

}  // namespace

ModalGuard::ModalGuard() { Register(); }

ModalGuard::~ModalGuard() { Unregister(); }

int ModalGuard::answered() { return gAnswered; }

// A count instead of a flag, so that nested holders work: the guard answers again once the last
// one goes.
ModalGuard::ShowForReal::ShowForReal() { ++gShowForReal; }

ModalGuard::ShowForReal::~ShowForReal() { --gShowForReal; }

int ModalGuard::Enter(wxDialog* dialog) {
  if (gShowForReal > 0) return wxID_NONE;
  ++gAnswered;
  wxString text = dialog->GetTitle();
  if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) text += ": " + box->GetMessage();
  ADD_FAILURE() << "a modal dialog nobody expected: " << text;
  return wxID_CANCEL;
}
