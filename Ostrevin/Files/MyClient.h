// MyClient: the client side of the link between program instances. It makes
// conversations with a MyServer (service name MyServer::serviceName) and keeps
// the last one made as its current connection (MyConnection_c), which it owns.
//
// Its calls block until the server answers, so it runs on a thread other than
// the server's event-loop thread (in practice: in another program instance, on
// its main thread). The toolkit delivers the connection's advises and the loss
// of the server through that thread's event loop.
#pragma once

#include <wx/sckipc.h>
#include <wx/string.h>

class MyConnection_c;

class MyClient : public wxTCPClient {
 public:
  MyClient();
  ~MyClient() override;
  MyClient(const MyClient&) = delete;
  MyClient& operator=(const MyClient&) = delete;

  // Disconnects the current connection, if any, then asks for a conversation
  // on `topic` with the server of `service`, with the toolkit's logging off
  // for the attempt; true when one was made (it becomes the current one).
  bool Connect(const wxString& host, const wxString& service, const wxString& topic);
  wxConnectionBase* OnMakeConnection() override;
  // Disconnects and deletes the current connection, if there is one, and
  // logs "Client disconnected from server".
  void Disconnect();

  // The current connection; null when there is none.
  MyConnection_c* connection() const { return m_connection; }

 private:
  MyConnection_c* m_connection;
};
