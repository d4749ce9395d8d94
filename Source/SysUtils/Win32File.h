// Win32File: the system layer's Win32-style calls and types (SysUtils/Win32Api.h)
// for engine code, in the global namespace as the engine is written against them.
// Only the layer's Windows body includes the system's own declarations, and it
// includes SysUtils/Win32Api.h instead of this header.
#pragma once

#include <cstddef>

#include "SysUtils/Win32Api.h"

using namespace SysWin32;

// The C runtime's case-insensitive comparison and upper-casing, which only the
// Windows runtime has; the Linux layer gives them. _memicmp compares at most
// length characters and stops at a zero character (the rule of strncasecmp);
// _strupr upper-cases text in place and returns it.
#if !defined(_WIN32)
int _memicmp(const void* a, const void* b, size_t length);
char* _strupr(char* text);
#endif
