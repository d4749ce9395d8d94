// LocalTime: a moment as the local date and time in the C library's "%c" form
// (the locale's date-and-time form), as the program's time stamps show it.
// Stateless; callable from any thread.
#pragma once

#include <ctime>

#include <wx/string.h>

class LocalTime {
 public:
  static wxString text(time_t seconds);
  // The moment now.
  static wxString now() { return text(time(nullptr)); }
};
