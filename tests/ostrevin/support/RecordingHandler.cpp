/*
 * Takes the worker events that Utils sends to its window and stores each one as an arrival when
 * the event loop, run by drain or waitFor, delivers it. The records stay with the handler until
 * its destructor, so references from at() end with it.
 */
#include "tests/ostrevin/support/RecordingHandler.h"

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "Ostrevin/Files/EngineLauncher.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"
#include "tests/ostrevin/support/OstrevinHarness.h"

RecordingHandler::RecordingHandler() {
  Bind(wxEVT_COMMAND_MENU_SELECTED, &RecordingHandler::onEvent, this, WORKER_EVENT_ID);
  Bind(wxEVT_COMMAND_MENU_SELECTED, &RecordingHandler::onEvent, this, EDIT_TASK_EVENT_ID);
  Utils::setWindow(this);
}

RecordingHandler::~RecordingHandler() {
  Utils::setWindow(nullptr);
  // The application handles only handlers that hold events; the handler's own
  // ProcessPendingEvents asserts when none is queued.
  drain();
  // Released after the drain, since draining can still add arrivals.
  for (const Arrival& arrival : m_arrivals) WorkerEvent::release(arrival.record);
}

void RecordingHandler::onEvent(wxCommandEvent& event) {
  WorkerEvent* record = static_cast<WorkerEvent*>(event.GetClientData());
  m_arrivals.push_back({event.GetId(), record, wxThread::IsMain()});
  if (m_launcher != nullptr && record != nullptr && event.GetId() == WORKER_EVENT_ID &&
      record->type == WORKER_START_ENGINE) {
    // The arrival is stored before the launch, so a test sees the request whether or not an engine
    // starts.
    m_launcher->AsyncExec(EngineLauncher::argumentsOf(*record), record->slot);
  }
}

void RecordingHandler::drain() { wxAppConsole::GetInstance()->ProcessPendingEvents(); }

bool RecordingHandler::waitFor(size_t count) {
  return ostrevin_test::runUntil([&] { return m_arrivals.size() >= count; });
}

std::string RecordingHandler::bytes(const char* text, int length) {
  return FileNameConv::toBytes(Utils::bufferToString(text, length));
}

// The length counts units, not bytes: on Windows a length of 3 puts the two-byte terminator at
// byte 6, elsewhere the one-byte terminator at byte 3.
bool RecordingHandler::terminated(const char* text, int length) {
  const size_t unit = (wxGetOsVersion() & wxOS_WINDOWS) != 0 ? 2 : 1;
  const std::string nul(unit, '\0');
  return text != nullptr && std::string(text + static_cast<size_t>(length) * unit, unit) == nul;
}
