#include "Ostrevin/Windows/ByteOrderMark.h"

#include <algorithm>
#include <iterator>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/log.h>

namespace {

constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};

bool readAll(const wxString& path, wxCharBuffer* bytes, size_t* size) {
  wxFFile file(path, "rb");
  if (!file.IsOpened()) return false;
  const wxFileOffset length = file.Length();
  if (length < 0) return false;
  *bytes = wxCharBuffer(size_t(length));
  *size = file.Read(bytes->data(), size_t(length));
  return *size == size_t(length) && !file.Error();
}

bool writeAll(const wxString& path, const char* bytes, size_t size) {
  wxFFile file(path, "wb");
  if (!file.IsOpened()) return false;
  if (file.Write(bytes, size) != size) return false;
  return file.Flush() && file.Close();
}

}  // namespace

bool ByteOrderMark::startsWithMark(const wxString& path) {
  wxLogNull noLog;
  wxFFile file(path, "rb");
  if (!file.IsOpened()) return false;
  unsigned char head[sizeof kMark] = {};
  return file.Read(head, sizeof head) == sizeof head &&
         std::equal(std::begin(head), std::end(head), std::begin(kMark));
}

// Lines end at LF, CR LF or CR, as the toolkit's text files split them; a
// last line without a line end is a line too, and gets one.
wxString ByteOrderMark::rewrittenText(const wxString& textAfterMark) {
  wxString text;
  wxString line;
  for (size_t i = 0; i < textAfterMark.length(); ++i) {
    const wxUniChar c = textAfterMark[i];
    if (c == '\n' || c == '\r') {
      text += line + "\r\n";
      line.clear();
      if (c == '\r' && i + 1 < textAfterMark.length() && textAfterMark[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) text += line + "\r\n";
  return text;
}

ByteOrderMark::Result ByteOrderMark::rewriteWithoutMark(const wxString& path) {
  if (!startsWithMark(path)) return Result::NoMark;
  wxLogNull noLog;
  wxCharBuffer bytes;
  size_t size = 0;
  if (!readAll(path, &bytes, &size) || size < sizeof kMark) return Result::Failed;
  // Text that is not UTF-8 decodes to nothing: the file stays as it is.
  const wxString after = wxString::FromUTF8(bytes.data() + sizeof kMark, size - sizeof kMark);
  if (after.empty() && size > sizeof kMark) return Result::Failed;
  const wxString rewritten = rewrittenText(after);  // outlives its UTF-8 bytes
  const wxScopedCharBuffer text = rewritten.utf8_str();
  const wxString beside = path + ".bom";
  if (!writeAll(beside, text.data(), text.length()) || !wxRenameFile(beside, path, true)) {
    wxRemoveFile(beside);
    return Result::Failed;
  }
  return Result::Rewritten;
}
