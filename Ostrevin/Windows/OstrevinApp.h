// OstrevinApp: the recovery program's application object. OnInit reads the
// command line, refuses a second instance of the same user and session
// (Linux build), registers the image formats, creates the main window (whose
// constructor makes the start-up checks that may end the process), titles it
// with the build version and shows it. The Windows build instead leaves the
// window hidden and starts the run at once unless -g is given, and warns
// about user account control and SMB2. Everything after start-up happens in
// the main window.
//
// The Linux build reads the command line from the bytes main() was given
// (setArguments), converted with the file-name conversion, so a task-file
// path keeps its bytes whatever the locale; the Windows build takes the
// toolkit's wide copy of it. The application object holds the
// single-instance checker for the life of the process; the main window is the
// toolkit's to own. OnInit runs on the main thread before the event loop.
#pragma once

#include <memory>

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/snglinst.h>
#include <wx/string.h>

#include "Ostrevin/Files/RunMode.h"

class MainFrame;

// The run mode handed to the main window; the program sets RUNMODE_REVERT.
extern RUNMODE runmode;

class OstrevinApp : public wxApp {
 public:
  // The product title, which is the application name too.
  static const char* const kTitle;
  // The build version that ends the main window's title.
  static const char* version();

  // Keeps the program's arguments as main() received them, before the
  // toolkit starts.
  static void setArguments(int argc, char** argv);

  // Does not call the base class's, which would parse the command line with
  // the toolkit's own table and refuse the program's options.
  bool OnInit() override;

 private:
  // What the command line asked for.
  struct Switches {
    wxString session;           // -s; empty when not given (and in a build without it)
    wxString taskFile;          // -c; empty when not given
    bool gui = false;           // -g
    bool noPrivileges = false;  // -p
  };
  // The program's arguments, the program's path first.
  wxArrayString arguments() const;
  void parseCommandLine(const wxArrayString& arguments, Switches* switches);
  // The Windows build's end of start-up: -p, -g or the hidden run, the
  // warning box.
  void startWithSwitches(MainFrame& frame, const Switches& switches);
  // True when another instance of the same user and session holds the lock
  // (the lock of a process that no longer runs does not count).
  bool anotherInstanceRuns(const wxString& session);
  void addImageHandlers();

  wxString m_programPath;
  std::unique_ptr<wxSingleInstanceChecker> m_checker;
};
