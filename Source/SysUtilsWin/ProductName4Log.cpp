#include "SysUtils/ProductName4Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The last component of the program's path, as the C runtime was given it.
int ProductName4Log(char* buf, int size) {
  const char* path = _pgmptr ? _pgmptr : "";
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  if (!buf || size <= 0) return std::snprintf(nullptr, 0, "%s", name);
  return std::snprintf(buf, static_cast<size_t>(size), "%s", name);
}
