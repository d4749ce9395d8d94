// DialogDriving: what the window tests use to drive a dialog without a
// person: directories as this system's user types them, clicks and
// check-box changes delivered as the controls report them
// (no X input), a short settling run of the event loop, a modal run that
// executes a script inside it and ends the test process when the dialog
// stays open, a hook that answers the dialog's message boxes and keeps what
// they showed, and expectations (wxTEST_DIALOG): one that runs a script on a
// dialog and answers it, and two that answer the toolkit's choosers with
// Cancel and keep what they were opened with. Texts are kept as
// the bytes of the file-name conversion. Window thread only.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/testing.h>

class wxCheckBox;
class wxDialog;
class wxWindow;

namespace ostrevin_window_test {

// A directory as a user of this system types it into a dialog: the path
// itself on Linux; on Windows on drive C: with the system's separators (C:'s
// volume keeps access lists, so the task dialog accepts "Copy Attributes").
std::string typedDirectory(const std::string& path);
// A click on the button `id` below `dialog`, as the button reports it.
void clickButton(wxWindow& dialog, int id);
// Flips the box and reports the change as the box does.
void toggleBox(wxCheckBox* box);
// Lets the toolkit handle what is queued and paint for a moment (300 ms).
void settle();
// Shows `dialog` modally for real (ModalGuard::ShowForReal) and runs
// `script` inside the modal run; answers the dialog's ending. A dialog still
// open after 20 s ends the test process with a line naming `what`.
int runModalForReal(wxDialog& dialog, const char* what, std::function<void()> script);
// Runs `dialog` modally for real and gives it real X input in steps: once it
// is on screen, one step every 500 ms (time for the input of the step before
// to arrive). Answers the dialog's ending; `done` gets the number of steps
// that ran.
int runStepsForReal(wxDialog& dialog, const char* what,
                    const std::vector<std::function<void()>>& steps, size_t* done);
// A real mouse click in the middle of `window`.
void clickForReal(wxWindow* window);

// Answers every message box (OK unless told otherwise) and keeps what it
// showed; lets every other dialog through to the next hook.
class MessageBoxAnswers : public wxModalDialogHook {
 public:
  struct Box {
    std::string text, caption;  // the bytes of the file-name conversion
    long style;
    wxWindow* parent;
  };
  MessageBoxAnswers() { Register(); }
  ~MessageBoxAnswers() override { Unregister(); }

  void answerNext(int id) { m_answers.push_back(id); }
  std::vector<Box> shown;
  // The texts of the boxes shown, in order.
  std::vector<std::string> texts() const;

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog*) override {}

 private:
  std::deque<int> m_answers;
};

// Answers a dialog of type T, unseen, with what `script` returns after it
// has acted on the dialog.
template <class T>
class ExpectScripted : public wxExpectModalBase<T, ExpectScripted<T>> {
 public:
  explicit ExpectScripted(std::function<int(T&)> script) : m_script(std::move(script)) {}

 protected:
  int OnInvoked(T* dialog) const override { return m_script(*dialog); }

 private:
  std::function<int(T&)> m_script;
};

// What a toolkit chooser was opened with.
struct ChooserSeen {
  // start: the path or directory; name: empty for a chooser of several files
  std::string title, start, name, wildcard;
  long style = 0;
};

class ExpectDirectory : public wxExpectModalBase<wxDirDialog, ExpectDirectory> {
 public:
  explicit ExpectDirectory(ChooserSeen& seen) : m_seen(seen) {}

 protected:
  int OnInvoked(wxDirDialog* chooser) const override;

 private:
  ChooserSeen& m_seen;
};

class ExpectFiles : public wxExpectModalBase<wxFileDialog, ExpectFiles> {
 public:
  explicit ExpectFiles(ChooserSeen& seen) : m_seen(seen) {}

 protected:
  int OnInvoked(wxFileDialog* chooser) const override;

 private:
  ChooserSeen& m_seen;
};

}  // namespace ostrevin_window_test
