// MyDirSort: one level of the task's sorted, resumable walk. The constructor
// walks its directory and everything below it before it returns: it posts the
// directory (521), lists the level (MyDirSimple), hands the level's files to
// the traverser's OnFile in byte order of their full paths, then each
// subdirectory, in the directory order (Utils::sortDirCompareFunction), to
// OnDir, and, with recursion on, builds a level for each that OnDir does not
// answer with -1. So the walk is depth first, a directory's own files before
// its subdirectories.
//
// Resuming: the resume paths (the files that were in work or just finished
// when the task stopped, sorted in the directory order) and their state
// letters ("R" in work, "F" finished) let each level drop what was done
// before the interruption: trimFiles the level's files, trimDirectories the
// subdirectories that lie before the directory of the earliest resume path.
// Finished files may be offered again; a file that was not finished is never
// dropped. Every level gets its own copies of the resume arrays.
//
// The stop flag is read before every file and subdirectory handed out; the
// walk sets it itself when it meets the sentinel's marker in a source
// directory (a copy whose destination lies inside its source). Failures are
// posted where they happen: a directory that cannot be opened ends its level
// only, the sentinel ends the whole walk.
//
// Borrows the traverser, the stop flag, the sentinel (null in place) and the
// trace file (kept and passed down, otherwise unused; null from the task),
// which must outlive the constructor; copies everything else. Runs on the
// task thread; the traverser's callbacks run on it too. Paths are the
// toolkit's strings under the file-name conversion.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/string.h>

class Sentinel;
class wxFile;

class MyDirSort {
 public:
  MyDirSort(wxString directory, wxArrayString startWith, wxArrayString startWithState,
            wxDirTraverser& traverser, std::atomic<bool>& stop, bool recurse, Sentinel* sentinel,
            wxFile* traceFile, wxString& source, wxString& destination);
  MyDirSort(const MyDirSort&) = delete;
  MyDirSort& operator=(const MyDirSort&) = delete;

  // Drops from the level's files (sorted) those done before the interruption,
  // in one pass merged with the resume paths.
  void trimFiles();
  // Drops from the level's subdirectories (in the directory order) those
  // before the resume directory that do not contain it.
  void trimDirectories();

  // The directory order of the two paths: exactly -1, 0 or 1.
  int compareFileNames(const wxString& a, const wxString& b) const;
  int compareDir(const wxString& a, const wxString& b) const;

  // Debug prints to standard output: "File %s\n" per file and "Dir %s\n" per
  // subdirectory of the level; the headers "Dump m_files", "Dump m_startWith"
  // and "Dump m_startWithState", each followed by "%d %s\n" per entry.
  void dump() const;
  void dump_m_files() const;
  void dump_m_StartWith() const;
  void dump_m_StartWithState() const;

 private:
  void findResumeDirectory();
  bool listDirectory();
  bool sentinelSeen();
  void sortFiles();
  void offerFiles();
  void walkSubdirectories();
  // Whether `file` is kept, with `next` the index of the current resume path.
  bool keepFile(const wxString& file, uint64_t& next) const;
  bool keepDirectory(const wxString& dir, size_t& next) const;
  // The state letter of resume path `index` (empty when none was given).
  wxString stateOf(uint64_t index) const;
  // The path without its last component, volume included.
  static wxString directoryOf(const wxString& path);

  wxArrayString m_files;
  wxArrayString m_dirs;
  wxArrayString m_StartWith;
  wxArrayString m_StartWithState;
  wxArrayString m_startDirs;  // at most one: the earliest resume path's directory
  wxDirTraverser& m_traverser;
  std::atomic<bool>& m_stop;
  bool m_recurse;
  wxString m_directory;
  Sentinel* m_sentinel;
  wxFile* m_traceFile;
  wxString m_source;
  wxString m_destination;
};
