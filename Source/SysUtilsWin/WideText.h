// WideText: the UTF-8 paths of the Windows system layer as the UTF-16 text that
// the system's wide calls take. Text that is not valid UTF-8 gives an empty
// result (the call then fails as for a missing name).
#pragma once

#include <string>

std::wstring WidenUtf8(const char* text);
