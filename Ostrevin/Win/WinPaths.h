// Path helpers of the Windows security layer, on wide text with '\' or '/'.
#pragma once

#include <string>

// The directory part of a path, its volume included: "Z:\a" of "Z:\a\f",
// "Z:\" of "Z:\f"; empty when the path has no separator.
std::wstring ParentOf(const std::wstring& path);
