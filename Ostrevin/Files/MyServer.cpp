/*
 * Holds at most one conversation: a new one, an explicit end and the destructor all go through
 * Disconnect, and Advise sends only while the connection has an advised item.
 */
#include "Ostrevin/Files/MyServer.h"

#include <string>

#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/MyConnection.h"

MyServer::MyServer() : m_connection(nullptr) {}

// The toolkit's destructor, which runs next, closes the socket and removes
// its file.
MyServer::~MyServer() { Disconnect(); }

wxString MyServer::serviceName(unsigned long pid) {
  return wxString::Format("%s/session%lu", wxGetHomeDir(), pid);
}

wxConnectionBase* MyServer::OnAcceptConnection(const wxString& topic) {
  // The topic is checked before Disconnect, so a refused client leaves the current conversation
  // running.
  if (topic != "blah") return nullptr;
  Disconnect();
  m_connection = new MyConnection;
  return m_connection;
}

void MyServer::Disconnect() {
  if (m_connection == nullptr) return;
  m_connection->Disconnect();
  delete m_connection;
  // Null again, so that the destructor can follow an earlier Disconnect.
  m_connection = nullptr;
}

void MyServer::Advise() {
  if (m_connection == nullptr || m_connection->advisedItem().empty()) return;
  const wxString item = m_connection->advisedItem();
  const std::string date = FileNameConv::toBytes(MyConnection::dateText());
  m_connection->Advise(item, date.c_str(), wxNO_LEN, wxIPC_TEXT);
  const std::string timeAndDate = FileNameConv::toBytes(MyConnection::timeAndDateText());
  // The extra byte is the terminating null.
  m_connection->Advise(item, timeAndDate.c_str(), timeAndDate.size() + 1, wxIPC_TEXT);
  const char bytes[3] = {'1', '2', '3'};
  // These bytes have no terminating null, so the size is needed.
  m_connection->Advise(item, bytes, sizeof bytes, wxIPC_PRIVATE);
}
