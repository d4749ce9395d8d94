#include "Ostrevin/Windows/OstrevinApp.h"

#include <cstdlib>
#include <cstring>

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/button.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/ProgramBuild.h"

RUNMODE runmode = RUNMODE_REVERT;

const char* const OstrevinApp::kTitle = "Varnholt Zephyrine Appliance data recovery utility";

namespace {

// The arguments' bytes as main() received them.
std::vector<std::string>& rawArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

const wxCmdLineEntryDesc kCommandLine[] = {
    {wxCMD_LINE_OPTION, "c", "config", "config file, e.g. c:\tempconf.ini", wxCMD_LINE_VAL_STRING,
     wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_SWITCH, "g", "gui", "show gui", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "p", "nopriv", "Do not upgrade priveleges", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "l", "list", "list running sessions", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "s", "session", "session name to use, e.g. vol1", wxCMD_LINE_VAL_STRING,
     wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

}  // namespace

void OstrevinApp::setArguments(int argc, char** argv) { rawArguments().assign(argv, argv + argc); }

const char* OstrevinApp::version() { return ProgramBuild::version(); }

wxArrayString OstrevinApp::arguments() const {
  wxArrayString arguments;
  if (!ProgramBuild::argumentsAsBytes()) {
    for (int i = 0; i < argc; ++i) arguments.Add(argv[i]);
    return arguments;
  }
  for (const std::string& argument : rawArguments()) {
    arguments.Add(FileNameConv::fromBytes(argument.data(), argument.size()));
  }
  return arguments;
}

// The parser prints its usage on a rejected command line (on standard error,
// or in a box where the toolkit has no console) and keeps what it recorded;
// its result is not used. A build without sessions has no -s in its table.
void OstrevinApp::parseCommandLine(const wxArrayString& arguments, Switches* switches) {
  std::vector<wxCmdLineEntryDesc> table;
  for (const wxCmdLineEntryDesc& entry : kCommandLine) {
    if (entry.shortName != nullptr && std::strcmp(entry.shortName, "s") == 0 &&
        !ProgramBuild::hasSessions()) {
      continue;
    }
    table.push_back(entry);
  }
  std::vector<const wchar_t*> argv;
  std::vector<std::wstring> wide;
  for (const wxString& argument : arguments) wide.push_back(argument.ToStdWstring());
  for (const std::wstring& argument : wide) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  wxCmdLineParser parser(table.data(), int(wide.size()), const_cast<wchar_t**>(argv.data()));
  parser.Parse(true);
  if (ProgramBuild::hasSessions()) parser.Found("s", &switches->session);
  parser.Found("c", &switches->taskFile);
  switches->gui = parser.Found("g");
  switches->noPrivileges = parser.Found("p");
}

bool OstrevinApp::anotherInstanceRuns(const wxString& session) {
  const wxString name = wxString(kTitle) + "-" + wxGetUserId() + session;
  wxLogNull noLog;
  m_checker = std::make_unique<wxSingleInstanceChecker>();
  if (!m_checker->Create(name, wxString())) return false;
  return m_checker->IsAnotherRunning();
}

void OstrevinApp::addImageHandlers() {
  wxImage::AddHandler(new wxXPMHandler);
  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxJPEGHandler);
  wxImage::AddHandler(new wxGIFHandler);
}

bool OstrevinApp::OnInit() {
  const wxArrayString arguments = this->arguments();
  m_programPath = arguments.empty() ? wxString() : arguments[0];
  Switches switches;
  parseCommandLine(arguments, &switches);
  SetVendorName("Quillane");
  SetAppName(kTitle);
  runmode = RUNMODE_REVERT;
  FileNameConv::install();
  if (ProgramBuild::hasSessions() && anotherInstanceRuns(switches.session) &&
      std::getenv("ALLOWMULTISESSIONS") == nullptr) {
    wxLogError("Another %s program instance is already running. Aborting.", kTitle);
    return false;
  }
  addImageHandlers();
  auto* frame =
      new MainFrame(nullptr, ID_MAIN_FRAME, m_programPath, switches.session, switches.taskFile);
  frame->setRunmode(runmode);
  frame->SetTitle(wxString(kTitle) + " " + version());
  g_upgradePriv = true;
  if (ProgramBuild::honoursGuiAndPrivilegeSwitches()) {
    startWithSwitches(*frame, switches);
  } else {
    frame->Show(true);
  }
  return true;
}

// Without -g the window stays hidden and the run starts at once: Resume when
// the loaded task file left it possible, else Start. The run's end closes
// the hidden window, which ends the program. The warning about system
// settings comes after, and start-up goes on when it is closed.
void OstrevinApp::startWithSwitches(MainFrame& frame, const Switches& switches) {
  if (switches.noPrivileges) g_upgradePriv = false;
  const int command = frame.resumeButton->IsEnabled() ? ID_RESUME : ID_START;
  if (switches.gui) {
    frame.Show(true);
  } else {
    wxCommandEvent press(wxEVT_BUTTON, command);
    press.SetEventObject(&frame);
    frame.GetEventHandler()->ProcessEvent(press);
  }
  const wxString warning = ProgramBuild::startupWarning();
  if (!warning.empty()) wxMessageBox(warning, "WARNING", wxOK | wxICON_EXCLAMATION, &frame);
}
