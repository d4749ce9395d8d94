/*
 * Both directions use one shared converter, built on first use, so bytes read into a string come
 * back unchanged from toBytes().
 */
#include "Ostrevin/Files/FileNameConv.h"

#include <wx/strconv.h>

namespace {

wxMBConv& conversion() {
  static wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
  return conv;
}

}  // namespace

void FileNameConv::install() { wxConvFileName = &conversion(); }

const wxMBConv& FileNameConv::get() { return conversion(); }

std::string FileNameConv::toBytes(const wxString& text) {
  size_t length = 0;
  const wxCharBuffer bytes = get().cWC2MB(text.wc_str(), text.length(), &length);
  if (bytes.data() == nullptr) return std::string();
  // The explicit length keeps zero bytes inside the text, where a terminated copy would stop.
  return std::string(bytes.data(), length);
}

wxString FileNameConv::fromBytes(const char* bytes, size_t length) {
  if (length == 0) return wxString();
  return wxString(bytes, get(), length);
}
