// MyLog: the toolkit's log target that the main window installs, so that the
// library's own log messages reach the message log as error lines.
//
// A trace message (wxLOG_Trace) goes to the target that was active when this
// one was created, or nowhere when there was none. Every other message is
// formatted by the toolkit (its level prefix, such as "Error: ", without a time
// stamp, which the message log adds itself) and each line of the result is
// posted unchanged as an error event (504, Utils::sendErrorMessage). Messages
// logged on other threads are held by the toolkit and reach the target on the
// main thread when it flushes them (in its idle processing).
//
// Owns the previous target and deletes it with itself. Whoever deletes a MyLog
// that is the active target takes it out first (the toolkit does so at exit).
#pragma once

#include <wx/log.h>

class MyLog : public wxLog {
 public:
  // `previous` may be null.
  explicit MyLog(wxLog* previous);
  ~MyLog() override;
  MyLog(const MyLog&) = delete;
  MyLog& operator=(const MyLog&) = delete;

 protected:
  // The routing by level.
  void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) override;
  // The formatted text, posted line by line.
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override;

 private:
  wxLog* m_previous;
};
