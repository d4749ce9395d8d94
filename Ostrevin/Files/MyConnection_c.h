// MyConnection_c: the client side of one conversation of the link between
// program instances. Every call is traced to the toolkit's log at message
// level (LinkTrace); advises are traced and accepted.
//
// Created by the toolkit through MyClient::OnMakeConnection and owned by that
// client. Its calls block until the server answers; they run on a thread other
// than the server's event-loop thread. When the server goes away the
// connection logs "OnDisconnect()" and stays with its owner, which deletes it.
#pragma once

#include <cstddef>

#include <wx/sckipc.h>
#include <wx/string.h>

class MyConnection_c : public wxTCPConnection {
 public:
  MyConnection_c() = default;
  MyConnection_c(const MyConnection_c&) = delete;
  MyConnection_c& operator=(const MyConnection_c&) = delete;

  // Traces "Execute" and sends the data; logs "Execute failed!" and answers
  // false when it was not sent. The toolkit's TCP transport carries no answer
  // to an execute or a poke, so both are true whenever they were sent. A size
  // of -1 sends a text up to its terminator (LinkTrace), here and in Poke.
  bool Execute(const void* data, size_t size, wxIPCFormat format);
  // Sends the request, then traces "Request" with the item, the answer and its
  // size (-1 when `size` is null). The answer belongs to the connection and
  // lasts until its next call; null when there was none, with *size 0.
  const void* Request(const wxString& item, size_t* size = nullptr,
                      wxIPCFormat format = wxIPC_TEXT) override;
  // Traces "Poke" and sends the data; false when it was not sent.
  bool Poke(const wxString& item, const void* data, size_t size, wxIPCFormat format);

  bool OnAdvise(const wxString& topic, const wxString& item, const void* data, size_t size,
                wxIPCFormat format) override;
  bool OnDisconnect() override;

 private:
  void Log(const wxString& call, const wxString& topic, const wxString& item, const void* data,
           size_t size, wxIPCFormat format);
};
