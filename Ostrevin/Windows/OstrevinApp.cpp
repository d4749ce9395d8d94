#include "Ostrevin/Windows/OstrevinApp.h"

#include <cstdlib>
#include <cstring>

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Windows/MainFrame.h"

RUNMODE runmode = RUNMODE_REVERT;

const char* const OstrevinApp::kTitle = "Varnholt Zephyrine Appliance data recovery utility";
const char* const OstrevinApp::kVersion = "3.9.0.02 (b03)";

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

void OstrevinApp::setArguments(int argc, char** argv) {
  rawArguments().assign(argv, argv + argc);
}

// The parser prints its usage on a rejected command line (standard error)
// and keeps what it recorded; its result is not used.
void OstrevinApp::parseCommandLine(wxString* session, wxString* taskFile) {
  wxArrayString arguments;
  for (const std::string& argument : rawArguments()) {
    arguments.Add(FileNameConv::fromBytes(argument.data(), argument.size()));
  }
  std::vector<const wchar_t*> argv;
  std::vector<std::wstring> wide;
  for (const wxString& argument : arguments) wide.push_back(argument.ToStdWstring());
  for (const std::wstring& argument : wide) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  wxCmdLineParser parser(kCommandLine, int(wide.size()), const_cast<wchar_t**>(argv.data()));
  parser.Parse(true);
  parser.Found("s", session);
  parser.Found("c", taskFile);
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
  const std::string& program = rawArguments().empty() ? std::string() : rawArguments()[0];
  m_programPath = FileNameConv::fromBytes(program.data(), program.size());
  wxString session, taskFile;
  parseCommandLine(&session, &taskFile);
  SetVendorName("Quillane");
  SetAppName(kTitle);
  runmode = RUNMODE_REVERT;
  FileNameConv::install();
  if (anotherInstanceRuns(session) && std::getenv("ALLOWMULTISESSIONS") == nullptr) {
    wxLogError("Another %s program instance is already running. Aborting.", kTitle);
    return false;
  }
  addImageHandlers();
  auto* frame = new MainFrame(nullptr, ID_MAIN_FRAME, m_programPath, session, taskFile);
  frame->setRunmode(runmode);
  frame->SetTitle(wxString(kTitle) + " " + kVersion);
  g_upgradePriv = true;
  frame->Show(true);
  return true;
}
