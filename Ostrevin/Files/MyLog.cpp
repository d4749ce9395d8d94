/*
 * Trace records leave before any formatting; the rest go through the base class, which calls
 * DoLogTextAtLevel with the finished text.
 */
#include "Ostrevin/Files/MyLog.h"

#include "Ostrevin/Files/Utils.h"

namespace {

// The toolkit's formatting without its time stamp.
class UntimedFormatter : public wxLogFormatter {
 protected:
  wxString FormatTimeMS(wxLongLong_t) const override { return wxString(); }
};

}  // namespace

// SetFormatter returns the formatter it replaces, which the caller then owns and deletes.
MyLog::MyLog(wxLog* previous) : m_previous(previous) { delete SetFormatter(new UntimedFormatter); }

MyLog::~MyLog() { delete m_previous; }

void MyLog::DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) {
  if (level == wxLOG_Trace) {
    if (m_previous != nullptr) m_previous->LogRecord(level, text, info);
    return;
  }
  wxLog::DoLogRecord(level, text, info);
}

void MyLog::DoLogTextAtLevel(wxLogLevel, const wxString& text) {
  size_t start = 0;
  // An empty text still posts one empty line, but a final line break adds none: "a\nb\n" posts "a"
  // and "b".
  do {
    size_t end = text.find('\n', start);
    if (end == wxString::npos) end = text.length();
    Utils::sendErrorMessage(text.substr(start, end - start));
    start = end + 1;
  } while (start < text.length());
}
