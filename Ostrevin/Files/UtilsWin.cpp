// The Windows parts of Utils: the readable test on the wide path, and the
// server, owner and thread look-ups of the security layer. The handle-dump
// request and the thread count are the layer's own (Ostrevin/Win/UtilsWin.h:
// the same members, posted through the file layer's host).
#include "Ostrevin/Files/Utils.h"

#include <io.h>

#include <cstring>

#include "Ostrevin/Files/SecurityLayer.h"
#include "Ostrevin/Files/WorkerHeap.h"

bool Utils::isReadable(const wxString& path) { return _waccess(path.wc_str(), 4) == 0; }

// The mount table's text means nothing here: the path's own server is
// resolved.
wxString Utils::getMountIp(const wxString& path, const wxString& /*mountOutput*/) {
  return SecurityLayer::getMountIp(path.ToStdWstring());
}

bool Utils::GetFileOwner(const wxString* path) {
  return path == nullptr || SecurityLayer::getFileOwner(path->ToStdWstring());
}

// A UTF-16 copy: two bytes per character and a two-byte NUL; the length in
// characters.
char* Utils::wxStringToBuffer(const wxString& s, int* length) {
  const std::wstring text = s.ToStdWstring();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  char* copy = static_cast<char*>(WorkerHeap::allocate(bytes, 1));
  std::memcpy(copy, text.c_str(), bytes);
  *length = static_cast<int>(text.size());
  return copy;
}

wxString Utils::bufferToString(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return wxString();
  return wxString(reinterpret_cast<const wchar_t*>(text), static_cast<size_t>(length));
}
