// TraverserValidator: a validation walk over a tree the program has worked
// on. It counts the files, directories and directories it could not open, and
// hands each file that was not reverted to a sink traverser (with every
// directory it enters), so that the sink can revert it. Nothing in the
// program builds one.
//
// A file counts as reverted (testIsReverted) when its path does not lie under
// the root (reported in the log file), in place when it is not a container
// (General::isCompressed), and in copy mode when a file exists at the same
// relative path under the second root. Progress is posted as status-bar text
// (518); with a log file, the traversal's start and end, the files still to
// revert and the directories that could not be opened are written there, and
// a few progress lines printed to standard output.
//
// Borrows the sink, the stop flag (written by other threads, read before each
// entry) and the log file (null for none), which must outlive it; copies the
// roots and the names list of start. Runs on one thread. Paths are the
// toolkit's strings under the file-name conversion.
#pragma once

#include <atomic>

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/string.h>

class wxFile;

class TraverserValidator : public wxDirTraverser {
 public:
  TraverserValidator(const wxString& root, const wxString& secondRoot, wxDirTraverser& sink,
                     std::atomic<bool>& stop, wxFile* logFile, bool inPlace);

  // Resets the counts and walks the root: only its own files when `names` is
  // not empty or `recurse` is false (only the files named in `names` are then
  // validated, when there are any), else its files, directories and hidden
  // entries all the way down. False, with the error "Cannot open directory "
  // and the root as subject, when the root cannot be opened; true otherwise.
  bool start(const wxArrayString& names, bool recurse);

  // Counts the file; validates it when it is selected (see start); 0 when the
  // walk is to stop, else 1.
  wxDirTraverseResult OnFile(const wxString& path) override;
  // Counts the directory and hands it to the sink; 0 when the walk is to
  // stop, else 1 (enter it).
  wxDirTraverseResult OnDir(const wxString& dir) override;
  // Counts an error (with a log file also posted, 504), hands the directory
  // to the sink and skips it (-1); 0 when the walk is to stop.
  wxDirTraverseResult OnOpenError(const wxString& dir) override;

  bool testIsReverted(const wxString& path);
  void cleanCounts();

  // Files, directories and directories that could not be opened since the
  // last cleanCounts (or start).
  int totalFiles = 0;
  int totalDirs = 0;
  int totalErrors = 0;

 private:
  bool stopped() const { return m_stop.load(std::memory_order_acquire); }
  bool selected(const wxString& path) const;
  // `text` into the log file, when there is one.
  void writeLog(const wxString& text);
  // `text` to standard output; printWhenLogging only with a log file.
  static void print(const wxString& text);
  void printWhenLogging(const char* text) const;
  static wxString now();

  wxString m_root;
  wxString m_secondRoot;
  wxDirTraverser& m_sink;
  std::atomic<bool>& m_stop;
  wxFile* m_logFile;
  bool m_inPlace;
  wxArrayString m_names;
};
