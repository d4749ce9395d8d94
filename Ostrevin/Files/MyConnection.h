// MyConnection: the server side of one conversation of the link between
// program instances. It answers date requests and three fixed bytes, accepts
// every execute, refuses every poke, remembers the item of the last advise
// request, and traces its calls to the standard output (LinkTrace).
//
// Created by MyServer for the topic "blah" and owned by it; the toolkit calls
// it on the thread that runs the event loop. An answer of OnRequest points
// into the connection and stays valid until its next request or its end.
// When the peer goes away the connection prints "OnDisconnect()" and stays
// with its owner, which deletes it.
#pragma once

#include <cstddef>
#include <string>

#include <wx/sckipc.h>
#include <wx/string.h>

class MyConnection : public wxTCPConnection {
 public:
  MyConnection();
  MyConnection(const MyConnection&) = delete;
  MyConnection& operator=(const MyConnection&) = delete;

  // Traces "Advise" with the item, then sends the advise; false when it was
  // not sent. A size of -1 sends a text up to its terminator (LinkTrace).
  bool Advise(const wxString& item, const void* data, size_t size, wxIPCFormat format);

  bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;
  // "Date": the local date and time in the toolkit's default format, size -1;
  // "Date+len": the time ("%X"), a blank and the date ("%x"), size its length
  // plus one; "bytes[3]": the bytes "123", size 3; any other item: no answer,
  // size 0.
  const void* OnRequest(const wxString& topic, const wxString& item, size_t* size,
                        wxIPCFormat format) override;
  bool OnPoke(const wxString& topic, const wxString& item, const void* data, size_t size,
              wxIPCFormat format) override;
  bool OnStartAdvise(const wxString& topic, const wxString& item) override;
  bool OnStopAdvise(const wxString& topic, const wxString& item) override;
  bool OnDisconnect() override;

  // The item of the last advise request; empty when none is running.
  const wxString& advisedItem() const { return m_advisedItem; }

  // The texts of the date answers and advises, for the local time now: the
  // toolkit's default date format, and "%X", a blank and "%x".
  static wxString dateText();
  static wxString timeAndDateText();

 private:
  void Log(const wxString& call, const wxString& topic, const wxString& item, size_t size,
           wxIPCFormat format);

  wxString m_advisedItem;
  std::string m_requestDate;
  char m_requestBytes[3];
};
