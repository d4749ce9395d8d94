/*
 * Serves one conversation through the toolkit's callbacks. OnRequest builds its answer in members
 * of the connection, since the toolkit reads it after the call has returned, while Advise sends
 * data to the peer unasked. OnStartAdvise and OnStopAdvise only keep the item that advisedItem
 * hands out; they send nothing.
 */
#include "Ostrevin/Files/MyConnection.h"

#include <cstdio>

#include <wx/datetime.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/LinkTrace.h"

MyConnection::MyConnection() : m_requestBytes{'1', '2', '3'} {}

wxString MyConnection::dateText() { return wxDateTime::Now().Format(); }

wxString MyConnection::timeAndDateText() {
  // One reading of the clock serves both halves, so the date cannot change between them.
  const wxDateTime now = wxDateTime::Now();
  return now.Format("%X") + " " + now.Format("%x");
}

void MyConnection::Log(const wxString& call, const wxString& topic, const wxString& item,
                       size_t size, wxIPCFormat format) {
  const std::string line = LinkTrace::serverLine(call, topic, item, size, format);
  std::fwrite(line.data(), 1, line.size(), stdout);
}

bool MyConnection::Advise(const wxString& item, const void* data, size_t size, wxIPCFormat format) {
  Log("Advise", wxEmptyString, item, size, format);
  // Qualified to reach the toolkit's Advise, since the plain name would call this method again;
  // the trace above shows the size as given, not the one sent.
  return wxConnectionBase::Advise(item, data, LinkTrace::sendSize(data, size, format), format);
}

bool MyConnection::OnExecute(const wxString& topic, const void*, size_t size, wxIPCFormat format) {
  Log("OnExecute", topic, wxEmptyString, size, format);
  return true;
}

const void* MyConnection::OnRequest(const wxString& topic, const wxString& item, size_t* size,
                                    wxIPCFormat format) {
  size_t answerSize = 0;
  const void* answer = nullptr;
  if (item == "Date") {
    m_requestDate = FileNameConv::toBytes(dateText());
    answer = m_requestDate.c_str();
    answerSize = wxNO_LEN;
  } else if (item == "Date+len") {
    m_requestDate = FileNameConv::toBytes(timeAndDateText());
    answer = m_requestDate.c_str();
    // A text of 17 bytes gives 18, the terminator included.
    answerSize = m_requestDate.size() + 1;
  } else if (item == "bytes[3]") {
    m_requestBytes[0] = '1';
    m_requestBytes[1] = '2';
    m_requestBytes[2] = '3';
    answer = m_requestBytes;
    answerSize = sizeof m_requestBytes;
  }
  // The local copy lets the trace show the size even when the caller passes no place for it.
  if (size != nullptr) *size = answerSize;
  Log("OnRequest", topic, item, answerSize, format);
  return answer;
}

bool MyConnection::OnPoke(const wxString& topic, const wxString& item, const void*, size_t size,
                          wxIPCFormat format) {
  Log("OnPoke", topic, item, size, format);
  return false;
}

bool MyConnection::OnStartAdvise(const wxString&, const wxString& item) {
  m_advisedItem = item;
  return true;
}

bool MyConnection::OnStopAdvise(const wxString&, const wxString&) {
  m_advisedItem.clear();
  return true;
}

bool MyConnection::OnDisconnect() {
  std::fputs("OnDisconnect()", stdout);
  return true;
}
