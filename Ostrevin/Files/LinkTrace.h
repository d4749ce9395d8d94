// LinkTrace: the trace lines of the link between program instances (MyServer,
// MyClient and their connections) and the size rule of the texts it sends.
// Static and stateless; callable from any thread.
//
// A trace line starts with a prefix: the call's name and "(", then the topic
// and the item, each between double quotes and followed by a comma, leaving
// out each of the two that is empty; the client side writes "topic=" and
// "item=" before them. Sizes are printed as ints, so "no size" (-1, the
// toolkit's wxNO_LEN) prints as -1.
#pragma once

#include <cstddef>
#include <string>

#include <wx/ipcbase.h>
#include <wx/string.h>

class LinkTrace {
 public:
  // The server side's trace, as bytes for the standard output: for format 0
  // the prefix, "[invalid data],", the size and ")" without a line end; for
  // formats 1 and 13 only "blah" and a line end; for any other format nothing
  // (an empty text).
  static std::string serverLine(const wxString& call, const wxString& topic, const wxString& item,
                                size_t size, wxIPCFormat format);

  // The client side's trace, for the toolkit's log: for format 0 the prefix,
  // "[invalid data],", the size and ")"; for formats 1 and 13 the prefix, the
  // data as text between double quotes (up to its terminator; null data is
  // the empty text), a comma, the size and ")"; for format 20 with size 3 the
  // prefix, the three bytes between single quotes, ",3)", with any other size
  // (or no data) the prefix, "...,", the size and ")". Any other format gives
  // the empty text, which is not to be logged.
  static wxString clientLine(const wxString& call, const wxString& topic, const wxString& item,
                             const void* data, size_t size, wxIPCFormat format);

  // The byte count to send for `data`: `size` itself, except that a size of
  // -1 (wxNO_LEN) means a text whose end is its terminator, counted with the
  // terminator for the text formats (1, 13, 17, 18) and 0 for any other format
  // or no data.
  static size_t sendSize(const void* data, size_t size, wxIPCFormat format);

 private:
  static wxString prefix(const wxString& call, const wxString& topic, const wxString& item,
                         bool named);
  static wxString dataText(const void* data, size_t size, wxIPCFormat format);
};
