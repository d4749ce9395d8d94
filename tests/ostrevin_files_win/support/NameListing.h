// The names of the files (hidden ones too) in one directory, as the Windows
// tree's tests compare them: the toolkit's listing, each name in UTF-8,
// sorted. Empty when the directory cannot be read.
#pragma once

#include <string>
#include <vector>

namespace ostrevin_win_test {

std::vector<std::string> Listing(const std::string& path);

}  // namespace ostrevin_win_test
