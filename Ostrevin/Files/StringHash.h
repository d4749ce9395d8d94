// StringHash: the toolkit's strings mapped to ints; the task keeps the full
// paths of its files to copy in one, each with the value 1. A plain value
// type, used by one thread at a time.
#pragma once

#include <unordered_map>

#include <wx/hashmap.h>
#include <wx/string.h>

using StringHash = std::unordered_map<wxString, int, wxStringHash, wxStringEqual>;
