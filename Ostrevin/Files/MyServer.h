// MyServer: the server side of the link between program instances. It
// accepts conversations on the topic "blah" only and keeps the last one as its
// current connection (MyConnection), which it owns.
//
// The link is reachable from this machine only: its service name
// (serviceName) is a socket file in the home directory, on which the toolkit's
// TCP-based classes listen instead of a port; the file is removed when the
// server goes. Create, the toolkit's call, starts listening and answers false
// when it cannot. The server and its connection run on the thread that runs
// the toolkit's event loop; a client on that same thread would block it.
#pragma once

#include <wx/sckipc.h>
#include <wx/string.h>

class MyConnection;

class MyServer : public wxTCPServer {
 public:
  MyServer();
  ~MyServer() override;
  MyServer(const MyServer&) = delete;
  MyServer& operator=(const MyServer&) = delete;

  // The service name of the instance with process id `pid`: the home
  // directory, "/", "session" and the id in decimal.
  static wxString serviceName(unsigned long pid);

  // A new current connection for the topic "blah" (the previous one is
  // disconnected and deleted first); none for any other topic.
  wxConnectionBase* OnAcceptConnection(const wxString& topic) override;
  // Disconnects and deletes the current connection, if there is one.
  void Disconnect();
  // Sends the current connection's advised item, if there is one, three
  // advises: the date text (size -1), the time and date text (its length plus
  // one) and the bytes "123" (size 3, private format).
  void Advise();

  // The current connection; null when there is none.
  MyConnection* connection() const { return m_connection; }

 private:
  MyConnection* m_connection;
};
