#include "Ostrevin/Files/DirThread.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Ostrevin/Files/ChildEndSignalBlock.h"
#include "Ostrevin/Files/CreateDir.h"
#include "Ostrevin/Files/DeepCopy.h"
#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/MyDirSort.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/PlaceRecord.h"
#include "Ostrevin/Files/Sentinel.h"
#include "Ostrevin/Files/ThreadSafeString.h"
#include "Ostrevin/Files/Utils.h"

namespace {

constexpr unsigned int kStackSize = 25000000;

// A resume entry is a path, a blank and a state letter.
constexpr size_t kEntrySuffix = 2;

wxString fromRecord(THREAD_SAFE_STRING& record) {
  wxString text;
  ThreadSafeString(text, &record, THREAD_SAFE_FROM_RECORD).deleteBuffer();
  return text;
}

wxArrayString fromRecord(THREAD_SAFE_STRINGS& record) {
  wxArrayString texts;
  ThreadSafeStrings(texts, &record, THREAD_SAFE_FROM_RECORD).deleteBuffers();
  return texts;
}

}  // namespace

// The records are turned into the thread's own strings and freed.
DirThread::DirThread(THREAD_SAFE_STRING source, THREAD_SAFE_STRING destination, bool inPlace,
                     bool copyAttributes, THREAD_SAFE_STRINGS dirsToSkip, RUNMODE runMode,
                     int noOfThreads, bool recurse, THREAD_SAFE_STRINGS history, bool copyAllFiles,
                     THREAD_SAFE_STRINGS filesToCopy, bool verify, int thresholdErrors,
                     THREAD_SAFE_STRING actionOnThresholdErrors, wxEvtHandler* window,
                     wxFile* traceFile)
    : DirThread(fromRecord(source), fromRecord(destination), inPlace, copyAttributes,
                fromRecord(dirsToSkip), runMode, noOfThreads, recurse, fromRecord(history),
                copyAllFiles, fromRecord(filesToCopy), verify, thresholdErrors,
                fromRecord(actionOnThresholdErrors), window, traceFile) {}

DirThread::DirThread(const wxString& source, const wxString& destination, bool inPlace,
                     bool copyAttributes, const wxArrayString& dirsToSkip, RUNMODE runMode,
                     int noOfThreads, bool recurse, const wxArrayString& history, bool copyAllFiles,
                     const wxArrayString& filesToCopy, bool verify, int thresholdErrors,
                     const wxString& actionOnThresholdErrors, wxEvtHandler* window,
                     wxFile* traceFile)
    : wxThread(wxTHREAD_JOINABLE),
      m_source(DeepCopy::of(source)),
      m_destination(DeepCopy::of(destination)),
      m_inPlace(inPlace),
      m_copyAttributes(copyAttributes),
      m_dirsToSkip(DeepCopy::of(dirsToSkip)),
      m_runMode(runMode),
      m_noOfThreads(noOfThreads),
      m_recurse(recurse),
      m_history(DeepCopy::of(history)),
      m_copyAllFiles(copyAllFiles),
      m_filesToCopy(DeepCopy::of(filesToCopy)),
      m_verify(verify),
      m_thresholdErrors(thresholdErrors),
      m_actionOnThresholdErrors(DeepCopy::of(actionOnThresholdErrors)),
      m_window(window),
      m_traceFile(traceFile) {
  if (!m_copyAllFiles) listFilesToCopy();
  // The task thread and the file threads it starts leave SIGCHLD to the
  // window thread.
  const ChildEndSignalBlock childEnds;
  m_created = Create(kStackSize) == wxTHREAD_NO_ERROR;
}

DirThread::~DirThread() { delete m_traverser.exchange(nullptr); }

// Only the listed files are processed, and only those directly in the
// source. A missing one is reported now and kept: it may appear before the
// walk reaches it.
void DirThread::listFilesToCopy() {
  m_recurse = false;
  const bool separatorLast = !m_source.empty() && wxFileName::IsPathSeparator(m_source.Last());
  for (const wxString& entry : m_filesToCopy) {
    wxString path =
        separatorLast ? m_source + entry : m_source + wxFileName::GetPathSeparator() + entry;
    if (!wxFileExists(path)) Utils::sendErrorMessage(path, "The file does not exist");
    if (!wxFileName::IsCaseSensitive()) path.MakeUpper();
    m_filesToCopySet[path] = 1;
  }
}

void DirThread::stopThread() { m_stop.store(true, std::memory_order_release); }

bool DirThread::getStopThreadFlag() const { return m_stop.load(std::memory_order_acquire); }

void DirThread::sleepThread(int hold) { m_hold.store(hold, std::memory_order_release); }

bool DirThread::isFinished() const {
  const DirProcess* traverser = getDirProcess();
  return traverser != nullptr && traverser->isAllFinished();
}

wxThread::ExitCode DirThread::Entry() {
  // No copy operation runs yet: what a killed run left is put right first.
  PlaceRecord::recoverLeftovers();
  if (checkSource() && checkDestination() && placeSentinel()) {
    buildTraverser();
    walk();
    getDirProcess()->allFinished(true);
    m_sentinel.reset();  // removes the marker
    getDirProcess()->giveNewDirectoriesTheirAttributes();
    if (m_createdDestination) {
      CreateDir::giveSourceAttributes(m_source, m_destination, m_copyAttributes);
    }
  } else {
    Utils::sendAllThreadsFinishedMessage();
  }
  return reinterpret_cast<ExitCode>(1);
}

bool DirThread::checkSource() {
  if (!wxDirExists(m_source)) {
    Utils::sendErrorMessage(m_source, "The source directory does not exist ");
    return false;
  }
  if (!Utils::isReadable(m_source)) {
    Utils::sendErrorMessage(m_source,
                            "The source directory exists but cannot be read (Access Denied)");
    return false;
  }
  return true;
}

// The destination of a copy is created when missing; then a test file shows
// that the directory the task writes into (the source in place) takes new
// files.
bool DirThread::checkDestination() {
  if (!m_inPlace &&
      !CreateDir::createDir(m_source, m_destination, m_copyAttributes, &m_createdDestination)) {
    return false;
  }
  const wxString& base = m_inPlace ? m_source : m_destination;
  wxString name = "testwrite";
  RootFile file;
  if (!General::createTempFileName(base + "/" + name, &name, &file, true)) {
    Utils::sendErrorMessage(base, "Cannot write to target directory: ");
    return false;
  }
  file.RootClose();
  if (unlink(FileNameConv::toBytes(name).c_str()) != 0) {
    Utils::sendErrorMessageSystem(m_destination,
                                  "Cannot remove tmp file from target directory: " + name);
    return false;
  }
  return true;
}

bool DirThread::placeSentinel() {
  if (m_inPlace) return true;
  m_sentinel = std::make_unique<Sentinel>();
  if (m_sentinel->CreateSentinel(m_destination) != Sentinel::kCannotCreate) return true;
  Utils::sendErrorMessage(m_destination,
                          "The sentinel file cannot be created in the target directory ");
  m_sentinel.reset();
  return false;
}

void DirThread::buildTraverser() {
  m_traverser.store(new DirProcess(m_source, m_destination, m_runMode, m_inPlace, m_copyAttributes,
                                   m_dirsToSkip, m_noOfThreads, this, m_stop, m_recurse,
                                   m_copyAllFiles, m_filesToCopy, m_filesToCopySet, m_verify,
                                   m_thresholdErrors, m_actionOnThresholdErrors, m_window, m_hold,
                                   m_sentinel.get()),
                    std::memory_order_release);
}

// Sorted by path alone, each letter staying with its path: sorting whole
// entries would let the blank and the letter take part, and "d/a\tb R" would
// come before "d/a R", so that the walk's trimming dropped d/a, a file that
// was still in work.
void DirThread::resumePoints(wxArrayString* paths, wxArrayString* states) const {
  std::vector<std::pair<wxString, wxString>> points;
  for (const wxString& entry : m_history) {
    if (entry.length() <= kEntrySuffix) continue;
    points.emplace_back(entry.Left(entry.length() - kEntrySuffix), entry.Last());
  }
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
    return Utils::sortDirCompareFunction(a.first, b.first) < 0;
  });
  for (const auto& [path, state] : points) {
    paths->Add(path);
    states->Add(state);
  }
}

void DirThread::walk() {
  wxArrayString paths, states;
  resumePoints(&paths, &states);
  General::makeUNC(m_source);
  General::makeUNC(m_destination);
  MyDirSort level(m_source, paths, states, *getDirProcess(), m_stop, m_recurse, m_sentinel.get(),
                  nullptr, m_source, m_destination);
}
