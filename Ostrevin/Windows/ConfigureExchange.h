// ConfigureExchange: the main window's side of the options dialog: how the
// dialog is filled from the program's options, and what an accepted "&OK"
// does with them.
//
// fill puts the caller's values, the process-wide lock and upgrade flags and
// the log writer's path into the dialog, greys "&OK" and "&Clear All
// Messages" while the run status is "Running", and sets the log controls from
// a word above 0, giving the log writer the cap of each size bit 0x10 to 0x80
// that is set, at once. accept takes what the dialog shows: the log-option
// word (LogOptionWord) and the log writer's cap, the two flags, the caller's
// values, and the task-file keys in their fixed order ("/Options/noOfThreads",
// "/Options/lockfile" as "1" or "0", "/Options/thresholdErrors",
// "/State/ExtendedLog", "/Options/LogFileName", then the log writer reopens on
// that path, then "/Options/actionOnThresholdErrors"), then flushes the
// configuration; the upgrade flag is never stored. It reports nothing. run is
// the whole exchange over a dialog of its own.
//
// Everything given is borrowed for the call (the tree and the notebook for
// the dialog's life). Window thread only.
#pragma once

#include <wx/string.h>

#include "Ostrevin/Windows/LogOptionWord.h"

class Configure;
class ConfigureChoosers;
class MyMessages;
class StoreMessages;
class wxBookCtrlBase;
class wxConfigBase;
class wxWindow;

class ConfigureExchange {
 public:
  // The main window's values that the dialog edits.
  struct ProgramOptions {
    int noOfThreads = 3;
    int thresholdErrors = 10;
    wxString actionOnThresholdErrors = "Next Task";
    int ExtendedLog = 0;
  };

  // What the dialog shows when "&OK" is accepted.
  struct Choice {
    int noOfThreads = 3;
    int thresholdErrors = 30;
    wxString actionOnThresholdErrors = "Next Task";
    bool lockFile = false;
    bool upgradePriv = false;
    wxString logFileName;
    LogOptionWord::Controls log;
  };

  // The window's state the dialog needs besides the options.
  struct Context {
    StoreMessages* logWriter = nullptr;
    wxString runStatus;
    MyMessages* messageTree = nullptr;
    wxBookCtrlBase* notebook = nullptr;
  };

  static void fill(Configure& dialog, const ProgramOptions& options, const Context& context);
  static Choice choiceOf(const Configure& dialog);
  static void accept(const Choice& choice, ProgramOptions& options, StoreMessages& logWriter,
                     wxConfigBase& config);

  // Creates the dialog "Configuration" over `parent`, fills it, shows it
  // modally and on OK accepts it; the dialog is destroyed before it returns.
  // Answers the dialog's ending. `choosers` replaces the toolkit's when given.
  static int run(wxWindow* parent, ProgramOptions& options, const Context& context,
                 wxConfigBase& config, ConfigureChoosers* choosers = nullptr);
};
