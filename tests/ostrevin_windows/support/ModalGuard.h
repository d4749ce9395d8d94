// ModalGuard: the window tests' last answer to a modal dialog. The window test
// main registers one for the whole run. A dialog that nothing before it
// answered (wxTEST_DIALOG's expectations of wx/testing.h are asked first)
// fails the running test, is counted and answered with wxID_CANCEL without
// being shown, so no test waits for a person.
//
// A test that shows a dialog for real, to drive it through X input and take a
// screenshot of it, holds a ShowForReal while it does; the test must close the
// dialog itself.
#pragma once

#include <wx/modalhook.h>

class ModalGuard : public wxModalDialogHook {
 public:
  ModalGuard();
  ~ModalGuard() override;
  ModalGuard(const ModalGuard&) = delete;
  ModalGuard& operator=(const ModalGuard&) = delete;

  // Dialogs the guard has answered so far.
  static int answered();

  class ShowForReal {
   public:
    ShowForReal();
    ~ShowForReal();
    ShowForReal(const ShowForReal&) = delete;
    ShowForReal& operator=(const ShowForReal&) = delete;
  };

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog*) override {}
};
