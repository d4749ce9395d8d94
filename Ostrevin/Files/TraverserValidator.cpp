/*
 * Walks a directory tree and passes each file judged not yet reverted to a sink traverser. start
 * resets the counts, stores the names and lets wxDir call OnFile, OnDir and OnOpenError, whose
 * return values steer the walk. OnFile filters by name, posts a status text, looks at the stop
 * flag and then asks testIsReverted. Without a log file the log, the console lines and the message
 * of OnOpenError are dropped, while status texts are still posted.
 */
#include "Ostrevin/Files/TraverserValidator.h"

#include <cstdio>

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"

namespace {

// Status-bar texts go to one of the first three slots' rows in turn.
constexpr int kStatusSlots = 3;
// A progress line every this many files.
constexpr int kProgressEvery = 1000;

}  // namespace

TraverserValidator::TraverserValidator(const wxString& root, const wxString& secondRoot,
                                       wxDirTraverser& sink, std::atomic<bool>& stop,
                                       wxFile* logFile, bool inPlace)
    : m_root(root),
      m_secondRoot(secondRoot),
      m_sink(sink),
      m_stop(stop),
      m_logFile(logFile),
      m_inPlace(inPlace) {}

bool TraverserValidator::start(const wxArrayString& names, bool recurse) {
  cleanCounts();
  m_names = names;
  wxDir dir;
  {
    // Silences the toolkit's own message for a failed open, as the error is posted below; the
    // scope ends before the walk, so logging is back by then.
    wxLogNull noLog;
    if (!dir.Open(m_root)) {
      Utils::sendErrorMessage(m_root, "Cannot open directory ");
      return false;
    }
  }
  writeLog(wxString::Format("\r\n Start to traverse '%s' directory  --> %s \r\n", m_root, now()));
  // Names win over recurse: with one name and recurse true, the walk still stays in the root's own
  // files and skips hidden ones.
  const bool filesOnly = !names.empty() || !recurse;
  dir.Traverse(*this, wxEmptyString,
               filesOnly ? int(wxDIR_FILES) : wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
  writeLog(wxString::Format(
      "\r\n Finished traverse '%s' directory / files %d / dirs %d / errors %d --> %s \r\n", m_root,
      totalFiles, totalDirs, totalErrors, now()));
  // Also reached when the stop flag ended the walk early or directories failed to open;
  // totalErrors tells the latter.
  return true;
}

wxDirTraverseResult TraverserValidator::OnFile(const wxString& path) {
  // Counted before the name filter, so the total, the status slot and the progress line all depend
  // on unselected files too.
  ++totalFiles;
  if (!selected(path)) return wxDIR_CONTINUE;
  // Files 1, 2, 3 and 4 go to slots 1, 2, 0 and 1.
  Utils::sendValidatorFileMessage(totalFiles % kStatusSlots, "Validating : " + path, 0, 0, 0,
                                  false);
  if (m_logFile != nullptr && totalFiles % kProgressEvery == 0) {
    print(wxString::Format("\n Processed : %d files till now ...\n", totalFiles));
  }
  if (stopped()) {
    printWhenLogging("\n OnFile - stop processing ...");
    return wxDIR_STOP;
  }
  if (!testIsReverted(path)) {
    writeLog(wxString::Format(
        "\r\n Validator --> The file '%s' was not reverted --> revert it now ! \r\n", path));
    // The sink's answer is dropped, so it cannot end the walk; only the stop flag does.
    m_sink.OnFile(path);
  }
  return wxDIR_CONTINUE;
}

wxDirTraverseResult TraverserValidator::OnDir(const wxString& dir) {
  ++totalDirs;
  if (stopped()) {
    printWhenLogging("\n OnDir - stop processing ... ");
    return wxDIR_STOP;
  }
  m_sink.OnDir(dir);
  return wxDIR_CONTINUE;
}

wxDirTraverseResult TraverserValidator::OnOpenError(const wxString& dir) {
  if (stopped()) {
    printWhenLogging("\n OnOpenError - stop processing ");
    return wxDIR_STOP;
  }
  // Read before the message and the sink calls, which could change the system's last error code.
  const wxString systemText = wxSysErrorMsgStr(wxSysErrorCode());
  ++totalErrors;
  if (m_logFile != nullptr) {
    Utils::sendErrorMessage("Validator : Could not open dir: " + dir + " " + systemText);
  }
  m_sink.OnOpenError(dir);
  return wxDIR_IGNORE;
}

bool TraverserValidator::testIsReverted(const wxString& path) {
  // A path without the root answers true, which keeps OnFile from handing it to the sink.
  if (!path.Contains(m_root)) {
    const wxString text =
        wxString::Format("\r\n The filename '%s' is wrong --> root '%s' \r\n", path, m_root);
    if (m_logFile != nullptr) {
      writeLog(text);
      print("\r\n " + text + " \r\n");
    }
    return true;
  }
  if (m_inPlace) return General::isCompressed(path) != General::kContainer;
  wxString copy = m_secondRoot;
  if (!copy.EndsWith("/")) copy += "/";
  // Mid relies on the path beginning with the root: with roots "/data" and "/copy", "/data/a/b"
  // leaves "/a/b" and the test is for "/copy//a/b", where the doubled slash does no harm.
  return wxFileName::FileExists(copy + path.Mid(m_root.length()));
}

void TraverserValidator::cleanCounts() {
  totalFiles = 0;
  totalDirs = 0;
  totalErrors = 0;
}

// Selected: every file when no names were given, else those whose name and
// extension match one of them exactly.
bool TraverserValidator::selected(const wxString& path) const {
  return m_names.empty() || m_names.Index(wxFileName(path).GetFullName(), true) != wxNOT_FOUND;
}

void TraverserValidator::writeLog(const wxString& text) {
  if (m_logFile != nullptr) m_logFile->Write(text, FileNameConv::get());
}

void TraverserValidator::print(const wxString& text) {
  std::fputs(FileNameConv::toBytes(text).c_str(), stdout);
  // Flushed at once so that progress shows during a long walk even when standard output is
  // buffered.
  std::fflush(stdout);
}

void TraverserValidator::printWhenLogging(const char* text) const {
  if (m_logFile != nullptr) print(text);
}

wxString TraverserValidator::now() { return wxDateTime::Now().Format("%Y-%m-%d %H:%M:%S"); }
