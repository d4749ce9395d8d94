// LogOptionWord: the log-option word ("/State/ExtendedLog") and the options
// dialog's log controls, in both directions, as pure functions. Bits: 0x01
// the extended log lists folders, 0x02 files, 0x04 the extended log is on,
// 0x08 no size cap, 0x10 / 0x20 / 0x40 / 0x80 caps of 1 / 10 / 100 / 1024 MB.
// Nothing here needs a window or a file.
#pragma once

#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

class LogOptionWord {
 public:
  // The states of the dialog's log controls.
  struct Controls {
    bool extended = false;        // "E&xtended Active Log File" ticked
    bool files = false;           // "F&iles" chosen (else "F&olders")
    wxString size = "Unlimited";  // the size list's text
  };

  // What opening the dialog does with a stored word.
  struct Opening {
    // False for a word of 0 or less: the controls keep their initial state,
    // the log options stay enabled and no cap is set.
    bool applies = false;
    Controls controls;
    // The caps in MB to give the log writer, in this order, while opening:
    // one for each of 0x10 to 0x80 that is set, so the last one set holds.
    std::vector<int> capsMB;
  };

  // What "&OK" stores.
  struct Choice {
    int word = 0;
    // Whether the size text was one of the list's and `capMB` the log
    // writer's cap for it (0: no cap).
    bool capChosen = false;
    int capMB = 0;
  };

  static Opening opening(int word);
  static Choice onOk(const Controls& controls);

  // The size list's entries, in their order.
  static wxArrayString sizeChoices();
};
