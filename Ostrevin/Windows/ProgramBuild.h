// ProgramBuild: what the windows of the recovery program do differently in
// its Linux and its Windows build, behind functions that say what they
// decide. Each build compiles one body (ProgramBuildLinux.cpp or
// ProgramBuildWin.cpp, chosen by CMake), so the windows' sources stay the
// same for both and the system's own calls stay in the body and in the
// Windows security layer (Ostrevin/Win). The answers are fixed for the life
// of the process, except the look-ups, which ask the system when called.
// Window thread.
#pragma once

#include <wx/string.h>

namespace ProgramBuild {

// The build version that ends the main window's title.
const char* version();

// Whether the program's arguments are taken as the bytes main() was given
// (else as the toolkit's own wide copy of the command line, which the system
// hands over as UTF-16).
bool argumentsAsBytes();
// Whether the command line has the session option (-s) and the start-up
// refuses a second instance of the same user and session.
bool hasSessions();
// Whether -g and -p take effect: without -g the window stays hidden and the
// run starts at once; -p keeps the engine from raising its privileges.
bool honoursGuiAndPrivilegeSwitches();

// Whether the menu bar has the "&Help" menu.
bool hasHelpMenu();

// Whether a task file that starts with a UTF-8 byte-order mark is rewritten
// without it before the backup copy is made.
bool rewritesByteOrderMark();

// The highest file-thread count of a task, also the value the task file
// falls back to and the options dialog starts at.
int maxThreads();
// Whether the options dialog shows the file-locking row (else the upgrade
// row is shown in its place).
bool showsLockRow();

// Whether the task dialog's file chooser takes several files at once.
bool choosesSeveralFiles();
// Whether the task dialog checks the paths by drive letters and colons and
// the volumes' access-control lists, instead of by absolute names.
bool checksDrivePaths();
// Whether the volume that holds `directory` keeps persistent access-control
// lists (asked only where checksDrivePaths is true).
bool volumeKeepsAcls(const wxString& directory);

// The appliance address of a destination directory: the server that serves
// it, as dotted IPv4 text, or empty. `mountTable` gives the mount table
// where the build reads one (it is not called where the build does not).
wxString applianceAddress(const wxString& destination, wxString (*mountTable)());

// The warning that the start-up shows in its "WARNING" box about system
// settings the utility does not support; empty when there is none.
wxString startupWarning();

}  // namespace ProgramBuild
