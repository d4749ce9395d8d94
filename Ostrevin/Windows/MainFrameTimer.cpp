// MainFrame's one-minute timer: it saves the task file, then pauses and
// resumes the running task for free disk space, the interval quota and the
// weekly time window, each a bit of the traverser's pause mask. "Task
// Pausing" marks the first reason set, "Task Resuming" the last one cleared.
#include <wx/intl.h>
#include <wx/timer.h>

#include "Ostrevin/Files/DirProcess.h"
#include "Ostrevin/Files/DirThread.h"
#include "Ostrevin/Files/TimeRange.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Windows/MainFrame.h"
#include "Ostrevin/Windows/RunClock.h"

namespace {

constexpr int kNoTraverserSleepMs = 3000;
constexpr uint64_t kMegabyte = 1048576;
constexpr int64_t kHourMs = 3600000;

// The mask's bits as the traverser holds them.
int maskOf(DirProcess* traverser) { return traverser->get_sleepTimeSecsQOS(); }

}  // namespace

// A run that has ended (no task thread any more) gets its final state saved
// once; the timer then rests until the next Start or Resume, so that an idle
// window never waits in a tick.
void MainFrame::OnTimer(wxTimerEvent&) {
  saveTaskFile();
  if (m_dirThread == nullptr) {
    m_tickTimer->Stop();
    return;
  }
  if (!waitForTraverserInTick()) return;
  checkDiskSpace();
  checkIntervalQuota();
  checkTimeRange();
}

bool MainFrame::waitForTraverserInTick() {
  if (m_dirThread->getDirProcess() != nullptr) return true;
  RunClock::sleepMs(kNoTraverserSleepMs);
  return m_dirThread != nullptr && m_dirThread->getDirProcess() != nullptr;
}

void MainFrame::addInfoLine(const wxString& text) {
  m_logLines.addItemLineInfo(m_currentTask, text);
}

// An unset byte threshold (all bits set) wraps to a negative number that no
// free space reaches; an unset percentage is -1.
void MainFrame::checkDiskSpace() {
  DirProcess* traverser = m_dirThread->getDirProcess();
  const int mask = maskOf(traverser);
  const wxString& directory =
      m_settings.inPlace ? m_settings.srcDirectory : m_settings.dstDirectory;
  const uint64_t thresholdMB = m_settings.DiskFreeSpaceMB;
  const wxLongLong minFree(static_cast<wxLongLong_t>(thresholdMB * kMegabyte));
  int minPercent = m_settings.DiskFreeSpacePercent;
  int freePercent = 0;
  wxLongLong freeBytes = 0;
  const bool reached =
      Utils::hasDiskSpaceThreshReached(directory, &minFree, &minPercent, &freePercent, &freeBytes);
  if (reached && (mask & PAUSEDBY_DISK_SPACE) == 0) {
    traverser->sleepProcess(PAUSEDBY_DISK_SPACE);
    wxString line =
        wxString(mask == 0 ? "Task Pausing" : "") + " Reached user defined DiskFreeSpace :";
    if (minPercent >= freePercent) line += wxString::Format(" %d%%/%d%%", minPercent, freePercent);
    if (freeBytes <= minFree) {
      line += wxString::Format(
          " %sMB/%sMB", wxString::Format("%llu", static_cast<unsigned long long>(thresholdMB)),
          wxString::Format("%lld", static_cast<long long>((freeBytes / 1024 / 1024).GetValue())));
    }
    addInfoLine(line + _(" (user defined/actual)"));
    return;
  }
  const bool stillReached =
      Utils::hasDiskSpaceThreshReached(directory, &minFree, &minPercent, &freePercent, &freeBytes);
  if (stillReached || (mask & PAUSEDBY_DISK_SPACE) == 0) return;
  addInfoLine(wxString(mask == PAUSEDBY_DISK_SPACE ? "Task Resuming" : "") + " Disk Space Freed");
  traverser->unsetsleepProcess(PAUSEDBY_DISK_SPACE);
}

// With "QuotaHours" 0 every tick starts a new interval, so the quota never
// pauses the task; "QuotaMB" 0 pauses it once any file was read.
void MainFrame::checkIntervalQuota() {
  DirProcess* traverser = m_dirThread->getDirProcess();
  const int mask = maskOf(traverser);
  const int64_t now = RunClock::nowMs();
  StatisticsCounters& counters = m_settings.counters;
  if ((now - m_quotaStartMs) / kHourMs == m_settings.QuotaHours) {
    m_quotaWatch->Start();
    m_quotaStartMs = now;
    counters.quotaBytesRead = 0;
    if ((mask & PAUSEDBY_QUOTA) != 0) {
      addInfoLine(wxString(mask == PAUSEDBY_QUOTA ? "Task Resuming " : "") +
                  "Interval Quota reset");
      traverser->unsetsleepProcess(PAUSEDBY_QUOTA);
    }
  }
  if ((mask & PAUSEDBY_QUOTA) == 0 && counters.quotaBytesRead > m_settings.QuotaMB * kMegabyte) {
    traverser->sleepProcess(PAUSEDBY_QUOTA);
    addInfoLine(wxString(mask == 0 ? "Task Pausing " : "") + "Reached user defined Interval Quota");
  }
}

void MainFrame::checkTimeRange() {
  DirProcess* traverser = m_dirThread->getDirProcess();
  const int mask = maskOf(traverser);
  const wxString text = taskConfig->Read("/Options/timeranges", wxString());
  if (!m_timeRange) return;
  const bool inside = m_timeRange->check();
  if (!inside && (mask & PAUSEDBY_TIME_RANGE) == 0) {
    traverser->sleepProcess(PAUSEDBY_TIME_RANGE);
    addInfoLine(wxString(mask == 0 ? "Task Pausing " : "") + "Not in Time Range (" + text + ")");
  } else if (inside && (mask & PAUSEDBY_TIME_RANGE) != 0) {
    addInfoLine(wxString(mask == PAUSEDBY_TIME_RANGE ? "Task Resuming " : "") +
                "Within Time Range (" + text + ")");
    traverser->unsetsleepProcess(PAUSEDBY_TIME_RANGE);
  }
}
