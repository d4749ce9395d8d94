/*
 * Formats the C library's short program name into a caller's buffer, or only measures it without
 * one.
 */
#include "SysUtils/ProductName4Log.h"

#include <cerrno>
#include <cstdio>

int ProductName4Log(char* buf, int size) {
  const char* name = program_invocation_short_name ? program_invocation_short_name : "";
  if (!buf || size <= 0) return std::snprintf(nullptr, 0, "%s", name);
  return std::snprintf(buf, static_cast<size_t>(size), "%s", name);
}
