/*
 * Builds the trace texts for both ends of the link and works out how many bytes a send needs.
 * serverLine and clientLine choose by format what to write, putting the common prefix first where
 * the call is named; only the client's line shows the data itself. The length of a text comes from
 * one scan, unitsOfText, which the client's line bounds by the given size and sendSize runs up to
 * the terminator.
 */
#include "Ostrevin/Files/LinkTrace.h"

#include <cstdint>

#include <wx/strconv.h>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

// The number of code units of type T at `data` before the terminator or the
// end of `size` bytes, whichever comes first (wxNO_LEN: no end but the
// terminator).
template <typename T>
size_t unitsOfText(const void* data, size_t size) {
  const T* unit = static_cast<const T*>(data);
  // Only whole units count: 5 bytes of 16-bit text give a limit of 2, so the odd byte is not read.
  // wxNO_LEN is tested first because dividing it would give a finite limit.
  const size_t limit = size == wxNO_LEN ? SIZE_MAX : size / sizeof(T);
  size_t count = 0;
  while (count < limit && unit[count] != 0) ++count;
  return count;
}

wxString quoted(const wxString& text) { return "\"" + text + "\","; }

wxString sizeAndEnd(size_t size) { return wxString::Format("%d)", static_cast<int>(size)); }

}  // namespace

wxString LinkTrace::prefix(const wxString& call, const wxString& topic, const wxString& item,
                           bool named) {
  wxString text = call + "(";
  if (!topic.empty()) text << (named ? "topic=" : "") << quoted(topic);
  if (!item.empty()) text << (named ? "item=" : "") << quoted(item);
  return text;
}

wxString LinkTrace::dataText(const void* data, size_t size, wxIPCFormat format) {
  // Tested before the scan, which reads through the pointer; a text request without an answer is
  // traced this way.
  if (data == nullptr) return wxString();
  if (format == wxIPC_UTF16TEXT) {
    const size_t units = unitsOfText<uint16_t>(data, size);
    // The converter's length is in bytes, so 3 units are passed as 6; giving it spares sized data
    // from needing a terminator.
    return wxString(static_cast<const char*>(data), wxMBConvUTF16(), units * 2);
  }
  return FileNameConv::fromBytes(static_cast<const char*>(data), unitsOfText<char>(data, size));
}

std::string LinkTrace::serverLine(const wxString& call, const wxString& topic, const wxString& item,
                                  size_t size, wxIPCFormat format) {
  switch (format) {
    case wxIPC_INVALID:
      return FileNameConv::toBytes(prefix(call, topic, item, false) + "[invalid data]," +
                                   sizeAndEnd(size));
    case wxIPC_TEXT:
    case wxIPC_UTF16TEXT:
      return "blah\n";
    default:
      return std::string();
  }
}

wxString LinkTrace::clientLine(const wxString& call, const wxString& topic, const wxString& item,
                               const void* data, size_t size, wxIPCFormat format) {
  const wxString start = prefix(call, topic, item, true);
  switch (format) {
    case wxIPC_INVALID:
      return start + "[invalid data]," + sizeAndEnd(size);
    case wxIPC_TEXT:
    case wxIPC_UTF16TEXT:
      return start + quoted(dataText(data, size, format)) + sizeAndEnd(size);
    case wxIPC_PRIVATE:
      if (data == nullptr || size != 3) return start + "...," + sizeAndEnd(size);
      return start + "'" + FileNameConv::fromBytes(static_cast<const char*>(data), 3) + "',3)";
    default:
      return wxString();
  }
}

size_t LinkTrace::sendSize(const void* data, size_t size, wxIPCFormat format) {
  if (size != wxNO_LEN) return size;
  if (data == nullptr) return 0;
  switch (format) {
    case wxIPC_TEXT:
    case wxIPC_UTF8TEXT:
      return unitsOfText<char>(data, wxNO_LEN) + 1;
    case wxIPC_UTF16TEXT:
      // The terminator is sent too: "abc" in this format takes (3 + 1) * 2 = 8 bytes.
      return (unitsOfText<uint16_t>(data, wxNO_LEN) + 1) * 2;
    case wxIPC_UTF32TEXT:
      return (unitsOfText<uint32_t>(data, wxNO_LEN) + 1) * 4;
    default:
      return 0;
  }
}
