/*
 * Converts in two passes: the first call measures, the second fills.
 */
#include "SysUtilsWin/WideText.h"

#include <windows.h>

std::wstring WidenUtf8(const char* text) {
  if (!text || !*text) return std::wstring();
  const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), count);
  // The -1 length makes count include the terminator: "abc" gives 4, cut here to 3.
  wide.resize(static_cast<size_t>(count - 1));
  return wide;
}
