#include "Ostrevin/Files/MyDirSimple.h"

#include <sys/stat.h>

#include <string>

#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"

MyDirSimple::MyDirSimple(wxArrayString& files, wxArrayString& dirs, wxFile* traceFile)
    : m_files(files), m_dirs(dirs), m_traceFile(traceFile) {}

wxDirTraverseResult MyDirSimple::OnFile(const wxString& path) {
  bool isLink = false;
  if (isDirOrFile(path, &isLink)) m_files.Add(path);
  return wxDIR_CONTINUE;
}

wxDirTraverseResult MyDirSimple::OnDir(const wxString& path) {
  bool isLink = false;
  if (isDirOrFile(path, &isLink)) (isLink ? m_files : m_dirs).Add(path);
  return wxDIR_IGNORE;
}

wxDirTraverseResult MyDirSimple::OnOpenError(const wxString& dir) {
  const wxString systemText = wxSysErrorMsgStr(wxSysErrorCode());
  Utils::sendErrorMessage("Could not open MyDirSimple dir: " + dir + " " + systemText);
  return wxDIR_IGNORE;
}

bool MyDirSimple::isDirOrFile(const wxString& path, bool* isLink) {
  *isLink = false;
  struct stat64 status;
  if (lstat64(FileNameConv::toBytes(path).c_str(), &status) != 0) return true;
  *isLink = S_ISLNK(status.st_mode);
  return !(S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) ||
           S_ISSOCK(status.st_mode));
}
