// Filer: one entry of a task's threshold list, an appliance's name and its
// throughput threshold; wxArrayOfFilers, the toolkit's owning array of them
// (each element a copy that the array deletes). The task's traverser keeps
// one list (DirProcess::updateThresholds); plain values, one thread at a time.
#pragma once

#include <cstdint>

#include <wx/dynarray.h>
#include <wx/string.h>

class Filer {
 public:
  Filer(const wxString& name, uint64_t threshold);

  wxString name;
  uint64_t threshold;
};

WX_DECLARE_OBJARRAY(Filer, wxArrayOfFilers);
