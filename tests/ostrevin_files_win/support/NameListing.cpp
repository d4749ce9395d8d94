/*
 * Collects the files directly in one directory, without going into subdirectories, cuts each path
 * down to its name and sorts the names, so comparisons don't depend on the listing order.
 */
#include "tests/ostrevin_files_win/support/NameListing.h"

#include <algorithm>

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/filename.h>

namespace ostrevin_win_test {

std::vector<std::string> Listing(const std::string& path) {
  wxArrayString names;
  wxDir::GetAllFiles(wxString::FromUTF8(path), &names, "", wxDIR_FILES | wxDIR_HIDDEN);
  std::vector<std::string> listing;
  for (const wxString& name : names)
    listing.push_back(wxFileName(name).GetFullName().utf8_string());
  std::sort(listing.begin(), listing.end());
  return listing;
}

}  // namespace ostrevin_win_test
