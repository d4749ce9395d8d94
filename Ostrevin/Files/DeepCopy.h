// DeepCopy: copies of the toolkit's strings that share nothing with their
// originals (no buffer, no cached conversion), for strings that another
// thread will own. Built from the original's characters on the calling
// thread; the original is only read. Static and stateless.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class DeepCopy {
 public:
  static wxString of(const wxString& text);
  static wxArrayString of(const wxArrayString& texts);
};
