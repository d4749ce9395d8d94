/*
 * Splits one directory level into files and directories. The toolkit calls OnFile or OnDir for an
 * entry, and both put it through the same two tests before adding it.
 */
#include "Ostrevin/Files/MyDirSimple.h"

#include <string>

#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"

MyDirSimple::MyDirSimple(wxArrayString& files, wxArrayString& dirs, wxFile* traceFile)
    : m_files(files), m_dirs(dirs), m_traceFile(traceFile) {}

wxDirTraverseResult MyDirSimple::OnFile(const wxString& path) {
  bool isLink = false;
  if (fitsPathLimit(path, false) && isDirOrFile(path, &isLink)) m_files.Add(path);
  return wxDIR_CONTINUE;
}

wxDirTraverseResult MyDirSimple::OnDir(const wxString& path) {
  bool isLink = false;
  if (fitsPathLimit(path, true) && isDirOrFile(path, &isLink)) {
    (isLink ? m_files : m_dirs).Add(path);
  }
  return wxDIR_IGNORE;
}

wxDirTraverseResult MyDirSimple::OnOpenError(const wxString& dir) {
  // The system's error is read first, before building the message can change it.
  const wxString systemText = wxSysErrorMsgStr(wxSysErrorCode());
  Utils::sendErrorMessage("Could not open MyDirSimple dir: " + dir + " " + systemText);
  return wxDIR_IGNORE;
}
