// RecordingHandler: the test stand-in for the main window. It registers itself
// as the worker events' target (Utils::setWindow) and keeps every event of id
// 500 or 527 that reaches it, in arrival order, with its record; it owns the
// records and releases them when it goes, after handling what is still queued.
// Events are handled on the main thread while drain or waitFor runs. Given a
// launcher (startEnginesWith), it starts the engine of every 516 through it, as
// the main window does; the launcher is bound to this handler and must go
// before it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <wx/event.h>

#include "Ostrevin/Files/WorkerEvent.h"

class EngineLauncher;

class RecordingHandler : public wxEvtHandler {
 public:
  struct Arrival {
    int id;
    WorkerEvent* record;  // null when the event carried none
    bool onMainThread;    // handled on the main thread
  };

  RecordingHandler();
  ~RecordingHandler() override;
  RecordingHandler(const RecordingHandler&) = delete;
  RecordingHandler& operator=(const RecordingHandler&) = delete;

  // Null stops starting engines.
  void startEnginesWith(EngineLauncher* launcher) { m_launcher = launcher; }

  // Handles every event queued so far.
  void drain();
  // Handles events until `count` have arrived; false when they did not within
  // the harness's wait.
  bool waitFor(size_t count);

  const std::vector<Arrival>& arrivals() const { return m_arrivals; }
  // The record of arrival i (which must carry one).
  const WorkerEvent& at(size_t i) const { return *m_arrivals.at(i).record; }

  // The `length` bytes at `text`; empty for null.
  static std::string bytes(const char* text, int length);
  // A worker text as the window side reads it (Utils::bufferToString: bytes
  // on Linux, UTF-16 on Windows), as the bytes of the file-name conversion.
  static std::string text(const char* text, int length);

 private:
  void onEvent(wxCommandEvent& event);

  std::vector<Arrival> m_arrivals;
  EngineLauncher* m_launcher = nullptr;
};
