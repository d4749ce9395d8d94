// Task files in memory for tests: a configuration parsed from a text, and
// its values and groups read back as byte strings (UTF-8 in, the file-name
// conversion out). Reading a key of a missing group creates that group in
// memory, as the toolkit's file configuration does; the entries of a group
// come in the configuration's order, by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/fileconf.h>

namespace ostrevin_test {

std::unique_ptr<wxFileConfig> configOf(const std::string& text);
// The value of `key`, "<absent>" when there is none.
std::string configValue(wxConfigBase& config, const std::string& key);
// The entries of `group` as "name=value"; none when the group does not exist.
std::vector<std::string> configEntries(wxConfigBase& config, const std::string& group);

}  // namespace ostrevin_test
