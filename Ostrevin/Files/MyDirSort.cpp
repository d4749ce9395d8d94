/*
 * Walks a directory tree in a fixed order, one object per level, with the whole walk of a level
 * done inside the constructor. The level is listed and checked for the sentinel, its files are
 * sorted, trimmed to the resume point and offered to the traverser, and then its directories are
 * sorted, trimmed and entered, where walkSubdirectories constructs a further object for the next
 * level. The traverser and the stop flag are shared by all levels; the resume paths and states are
 * handed down as copies, so each level trims for itself.
 */
#include "Ostrevin/Files/MyDirSort.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/MyDirSimple.h"
#include "Ostrevin/Files/Sentinel.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/myFileName.h"

namespace {

const char kSentinelSeen[] =
    "The sentinel file was seen in the source directory. This means that you are trying to do a "
    "copy, not in place, whilst specifying the same source and destination directories.";

void printLines(const char* format, const wxArrayString& paths) {
  for (const wxString& path : paths) std::printf(format, FileNameConv::toBytes(path).c_str());
}

}  // namespace

MyDirSort::MyDirSort(wxString directory, wxArrayString startWith, wxArrayString startWithState,
                     wxDirTraverser& traverser, std::atomic<bool>& stop, bool recurse,
                     Sentinel* sentinel, wxFile* traceFile, wxString& source, wxString& destination)
    : m_traverser(traverser),
      m_stop(stop),
      m_recurse(recurse),
      m_directory(std::move(directory)),
      m_sentinel(sentinel),
      m_traceFile(traceFile),
      m_source(source),
      m_destination(destination) {
  Utils::sendMessageDirFound(m_directory);
  if (m_stop.load(std::memory_order_acquire)) return;
  m_StartWith = std::move(startWith);
  m_StartWithState = std::move(startWithState);
  findResumeDirectory();
  if (!listDirectory() || sentinelSeen()) return;
  sortFiles();
  trimFiles();
  offerFiles();
  if (!m_dirs.empty()) m_dirs.Sort(Utils::sortDirCompareFunction);
  trimDirectories();
  if (m_recurse) walkSubdirectories();
}

// The earliest resume path in the directory order gives the one resume
// directory.
void MyDirSort::findResumeDirectory() {
  m_startDirs.Empty();
  if (m_StartWith.empty()) return;
  size_t earliest = 0;
  for (size_t i = 1; i < m_StartWith.size(); ++i) {
    // Strictly greater, so the first of equal paths stays; the scan does not need the resume paths
    // to be sorted.
    if (compareFileNames(m_StartWith[earliest], m_StartWith[i]) == 1) earliest = i;
  }
  m_startDirs.Add(directoryOf(m_StartWith[earliest]));
}

// This level's entries, without "." and "..", hidden ones included.
bool MyDirSort::listDirectory() {
  m_files.Empty();
  m_dirs.Empty();
  wxDir dir;
  {
    wxLogNull noLog;
    if (!dir.Open(m_directory)) {
      Utils::sendErrorMessage(m_directory, "Cannot open directory");
      return false;
    }
  }
  MyDirSimple lister(m_files, m_dirs, nullptr);
  dir.Traverse(lister, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
  return true;
}

// The marker in a source directory means the destination lies inside the
// source: the whole task stops.
bool MyDirSort::sentinelSeen() {
  if (m_sentinel == nullptr || !m_sentinel->CheckSentinel(m_directory)) return false;
  // Levels above share this flag and test it before their next entry, so the walk unwinds without
  // starting another.
  m_stop.store(true, std::memory_order_release);
  Utils::sendFatalErrorMessage(m_directory, kSentinelSeen);
  return true;
}

// Ascending by the bytes of the full paths (unsigned), each path converted once.
void MyDirSort::sortFiles() {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(m_files.size());
  for (size_t i = 0; i < m_files.size(); ++i)
    keys.emplace_back(FileNameConv::toBytes(m_files[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  wxArrayString sorted;
  sorted.reserve(m_files.size());
  for (const auto& key : keys) sorted.Add(m_files[key.second]);
  m_files = std::move(sorted);
}

void MyDirSort::offerFiles() {
  for (size_t i = 0; i < m_files.size() && !m_stop.load(std::memory_order_acquire); ++i) {
    // The result is not used: a traverser ends the walk by way of the stop flag, which is read
    // again before the next file.
    m_traverser.OnFile(m_files[i]);
  }
  m_files.Empty();
}

void MyDirSort::walkSubdirectories() {
  for (size_t i = 0; i < m_dirs.size() && !m_stop.load(std::memory_order_acquire); ++i) {
    // Only wxDIR_IGNORE keeps the directory from being entered.
    if (m_traverser.OnDir(m_dirs[i]) == wxDIR_IGNORE) continue;
    // A level lives on the heap while its subtree is walked, so a deep tree
    // costs the task thread's stack only the frames of the calls.
    const auto level =
        std::make_unique<MyDirSort>(m_dirs[i], m_StartWith, m_StartWithState, m_traverser, m_stop,
                                    m_recurse, m_sentinel, m_traceFile, m_source, m_destination);
  }
}

void MyDirSort::trimFiles() {
  if (m_StartWith.empty() || m_files.empty()) return;
  wxArrayString kept;
  // The cursor runs on from file to file and never goes back, so a resume path once passed is not
  // compared with later files.
  uint64_t next = 0;
  for (const wxString& file : m_files) {
    if (keepFile(file, next)) kept.Add(file);
  }
  m_files = std::move(kept);
}

// Files come before subdirectories within a level, while the directory order
// interleaves them by name: a file that sorts before a resume path lying in a
// directory above or below its own counts as not done yet.
bool MyDirSort::keepFile(const wxString& file, uint64_t& next) const {
  while (next < m_StartWith.size()) {
    const wxString& resume = m_StartWith[next];
    int c = compareFileNames(file, resume);
    // Changing -1 to 1 also moves the cursor past this resume path for the files that follow.
    if (c == -1 && Utils::dirSameRoot(directoryOf(file), directoryOf(resume))) c = 1;
    if (c == 1) {
      ++next;
      continue;
    }
    if (c == -1) return false;
    // The file matches the resume path. "F" drops it and "R" keeps it, both moving the cursor on;
    // another state, or a missing one, drops it and leaves the cursor.
    const wxString state = stateOf(next);
    if (state == "F") {
      ++next;
      return false;
    }
    if (state == "R") {
      ++next;
      return true;
    }
    return false;
  }
  return true;
}

void MyDirSort::trimDirectories() {
  if (m_startDirs.empty() || m_dirs.empty()) return;
  // Relies on m_dirs being sorted: if the resume directory comes before the first entry, it comes
  // before them all and nothing is trimmed.
  if (compareDir(m_startDirs.Last(), m_dirs[0]) == -1) return;
  wxArrayString kept;
  size_t next = 0;
  for (const wxString& dir : m_dirs) {
    if (keepDirectory(dir, next)) kept.Add(dir);
  }
  m_dirs = std::move(kept);
}

bool MyDirSort::keepDirectory(const wxString& dir, size_t& next) const {
  // Once the cursor is past the end, the rest are kept: with resume directory /s/b, /s/a is
  // dropped unless it shares its root, /s/b moves the cursor from 0 to 1, and /s/c is kept here.
  if (next >= m_startDirs.size()) return true;
  const int c = compareDir(dir, m_startDirs[next]);
  const bool sameRoot = Utils::dirSameRoot(dir, m_startDirs[next]);
  if (c == -1 && !sameRoot) return false;
  if (c == 0 || sameRoot) {
    ++next;
    return true;
  }
  // findResumeDirectory adds at most one directory, so the first step already ends this loop.
  for (;;) {
    if (++next >= m_startDirs.size()) return true;
    if (compareDir(dir, m_startDirs[next]) != 1) return false;
  }
}

wxString MyDirSort::stateOf(uint64_t index) const {
  return index < m_StartWithState.size() ? m_StartWithState[index] : wxString();
}

wxString MyDirSort::directoryOf(const wxString& path) {
  return myFileName(path).GetPath(wxPATH_GET_VOLUME);
}

int MyDirSort::compareFileNames(const wxString& a, const wxString& b) const {
  return Utils::sortDirCompareFunction(a, b);
}

// Must stay the order m_dirs is sorted by, since trimDirectories and keepDirectory depend on it.
int MyDirSort::compareDir(const wxString& a, const wxString& b) const {
  return Utils::sortDirCompareFunction(a, b);
}

// After offerFiles has run, m_files is empty and only the directories are printed.
void MyDirSort::dump() const {
  printLines("File %s\n", m_files);
  printLines("Dir %s\n", m_dirs);
  std::fflush(stdout);
}

void MyDirSort::dump_m_files() const { Utils::dumpArrayString("Dump m_files", m_files); }

void MyDirSort::dump_m_StartWith() const {
  Utils::dumpArrayString("Dump m_startWith", m_StartWith);
}

void MyDirSort::dump_m_StartWithState() const {
  Utils::dumpArrayString("Dump m_startWithState", m_StartWithState);
}
