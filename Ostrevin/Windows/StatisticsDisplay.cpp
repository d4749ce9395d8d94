/*
 * Turns the run's counters and stopwatch into text for whichever fields are attached. A refresh
 * reads the clock once and uses that moment for the interval test, the stored refresh time and End
 * Date, so the three agree. A skipped refresh leaves the stored time alone, so frequent calls
 * cannot put off the next one.
 */
#include "Ostrevin/Windows/StatisticsDisplay.h"

#include <wx/textctrl.h>
#include <wx/time.h>

#include "Ostrevin/Files/Calcs.h"
#include "Ostrevin/Windows/LocalTime.h"

namespace {

int64_t systemMillis() { return wxGetUTCTimeMillis().GetValue(); }

void replaceText(wxTextCtrl* field, const wxString& text) {
  // ChangeValue, unlike SetValue, sends no text event, so a refresh does not look like typing.
  if (field != nullptr) field->ChangeValue(text);
}

}  // namespace

// Inside the initializer, clock names the parameter; an empty function is swapped for the system
// clock because calling it would throw.
StatisticsDisplay::StatisticsDisplay(Clock clock)
    : clock(clock ? std::move(clock) : Clock(&systemMillis)) {}

void StatisticsDisplay::attachFields(wxTextCtrl* endDate, wxTextCtrl* elapsed,
                                     wxTextCtrl* currentTask, wxTextCtrl* totalWritten,
                                     wxTextCtrl* fileCount) {
  endDateText = endDate;
  elapsedText = elapsed;
  currentTaskText = currentTask;
  totalWrittenText = totalWritten;
  fileCountText = fileCount;
}

int64_t StatisticsDisplay::now() const { return clock(); }

void StatisticsDisplay::ShowStatistics(bool force, const StatisticsCounters& counters,
                                       int currentTask, int64_t runWatchMs) {
  const int64_t moment = now();
  const int64_t since = moment - lastStatisticsTime;
  if (!force && (since < kRefreshIntervalMs)) return;
  lastStatisticsTime = moment;
  replaceText(endDateText, LocalTime::text(static_cast<time_t>(moment / 1000)));
  replaceText(fileCountText,
              wxString::Format("%lld", static_cast<long long>(counters.globalNoOfFiles)));
  replaceText(currentTaskText, wxString::Format("%d", currentTask + 1));
  replaceText(totalWrittenText, Calcs::scaleBytes(counters.globalBytesCompressedProgress));
  replaceText(elapsedText, elapsedTimeText(runWatchMs + counters.globalElapsedTimeOffset));
}

wxString StatisticsDisplay::elapsedTimeText(int64_t ms) {
  // Adding half a second before the division rounds to the nearest second: 1499 ms gives 1, 1500
  // ms gives 2.
  const int64_t seconds = ms < 0 ? 0 : (ms + 500) / 1000;
  return wxString::Format("%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                          static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
}
