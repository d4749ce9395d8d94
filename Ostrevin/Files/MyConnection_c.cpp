/*
 * Wraps the client's calls on a conversation with a trace to the toolkit's log. Execute and Poke
 * trace before they send, so a failed send still leaves its line, while Request traces afterwards
 * because its line shows the answer.
 */
#include "Ostrevin/Files/MyConnection_c.h"

#include <wx/log.h>

#include "Ostrevin/Files/LinkTrace.h"

void MyConnection_c::Log(const wxString& call, const wxString& topic, const wxString& item,
                         const void* data, size_t size, wxIPCFormat format) {
  const wxString line = LinkTrace::clientLine(call, topic, item, data, size, format);
  // The line goes in as an argument, not as the format, so a percent sign in traced data stays
  // plain text.
  if (!line.empty()) wxLogMessage("%s", line);
}

bool MyConnection_c::Execute(const void* data, size_t size, wxIPCFormat format) {
  Log("Execute", wxEmptyString, wxEmptyString, data, size, format);
  const bool accepted =
      wxConnectionBase::Execute(data, LinkTrace::sendSize(data, size, format), format);
  if (!accepted) wxLogMessage("Execute failed!");
  return accepted;
}

const void* MyConnection_c::Request(const wxString& item, size_t* size, wxIPCFormat format) {
  // The toolkit leaves the size alone when no answer comes.
  if (size != nullptr) *size = 0;
  const void* answer = wxTCPConnection::Request(item, size, format);
  // With no place for the size, wxNO_LEN makes the trace read a text up to its terminator.
  Log("Request", wxEmptyString, item, answer, size != nullptr ? *size : wxNO_LEN, format);
  return answer;
}

bool MyConnection_c::Poke(const wxString& item, const void* data, size_t size, wxIPCFormat format) {
  Log("Poke", wxEmptyString, item, data, size, format);
  return wxConnectionBase::Poke(item, data, LinkTrace::sendSize(data, size, format), format);
}

bool MyConnection_c::OnAdvise(const wxString& topic, const wxString& item, const void* data,
                              size_t size, wxIPCFormat format) {
  Log("OnAdvise", topic, item, data, size, format);
  return true;
}

bool MyConnection_c::OnDisconnect() {
  wxLogMessage("OnDisconnect()");
  return true;
}
