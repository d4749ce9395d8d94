/*
 * Parses configuration text from a string stream and reads it back as bytes, so that tests compare
 * plain strings whatever the toolkit's own string form.
 */
#include "tests/ostrevin/support/ConfigText.h"

#include <wx/sstream.h>

#include "Ostrevin/Files/FileNameConv.h"

namespace ostrevin_test {

namespace {

std::string bytes(const wxString& text) { return FileNameConv::toBytes(text); }

}  // namespace

std::unique_ptr<wxFileConfig> configOf(const std::string& text) {
  wxStringInputStream in(wxString::FromUTF8(text.c_str()));
  return std::make_unique<wxFileConfig>(in);
}

std::string configValue(wxConfigBase& config, const std::string& key) {
  return bytes(config.Read(wxString::FromUTF8(key.c_str()), "<absent>"));
}

std::vector<std::string> configEntries(wxConfigBase& config, const std::string& group) {
  std::vector<std::string> entries;
  if (!config.HasGroup(group)) return entries;
  // The group is checked first because entering a missing one would create it. The trailing slash
  // makes the changer enter the group itself; without it the last part would count as an entry
  // name. The old path returns when the changer goes.
  wxConfigPathChanger inGroup(&config, wxString::FromUTF8(group.c_str()) + "/");
  wxString name;
  long cookie = 0;
  for (bool more = config.GetFirstEntry(name, cookie); more;
       more = config.GetNextEntry(name, cookie)) {
    entries.push_back(bytes(name) + "=" + bytes(config.Read(name, wxString())));
  }
  return entries;
}

}  // namespace ostrevin_test
