/*
 * Cuts a path at its last separator.
 */
#include "Ostrevin/Win/WinPaths.h"

std::wstring ParentOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::wstring();
  // Without its separator, "Z:" would mean that drive's current directory.
  if (cut == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, cut);
}
