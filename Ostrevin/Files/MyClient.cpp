/*
 * Holds at most one conversation at a time: connecting drops the old one first, and destruction
 * ends the last.
 */
#include "Ostrevin/Files/MyClient.h"

#include <wx/log.h>

#include "Ostrevin/Files/MyConnection_c.h"

MyClient::MyClient() : m_connection(nullptr) {}

MyClient::~MyClient() { Disconnect(); }

bool MyClient::Connect(const wxString& host, const wxString& service, const wxString& topic) {
  Disconnect();
  wxLogNull noLog;
  // The cast holds because OnMakeConnection below is what supplies the connection object.
  m_connection = static_cast<MyConnection_c*>(MakeConnection(host, service, topic));
  return m_connection != nullptr;
}

wxConnectionBase* MyClient::OnMakeConnection() { return new MyConnection_c; }

void MyClient::Disconnect() {
  if (m_connection == nullptr) return;
  m_connection->Disconnect();
  delete m_connection;
  m_connection = nullptr;
  wxLogMessage("Client disconnected from server");
}
