// The Windows parts of the log's header: the user and group lines of the
// security layer after the process id; "\r\n" line ends.
#include "Ostrevin/Files/StoreMessages.h"

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/SecurityLayer.h"

wxString StoreMessages::GetUserGroups() const { return wxString(SecurityLayer::userGroups()); }

wxString StoreMessages::systemLines() const { return GetUserGroups(); }

// A "\n" not already after a "\r" becomes "\r\n".
std::string StoreMessages::bytesOnDisk(const wxString& text) {
  std::string bytes;
  const std::string plain = FileNameConv::toBytes(text);
  bytes.reserve(plain.size() + plain.size() / 16);
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\n' && (i == 0 || plain[i - 1] != '\r')) bytes += '\r';
    bytes += plain[i];
  }
  return bytes;
}
