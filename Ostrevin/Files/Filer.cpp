/*
 * WX_DEFINE_OBJARRAY generates the array's copying and deleting code here, where Filer is fully
 * defined.
 */
#include "Ostrevin/Files/Filer.h"

#include <wx/arrimpl.cpp>

Filer::Filer(const wxString& name, uint64_t threshold) : name(name), threshold(threshold) {}

WX_DEFINE_OBJARRAY(wxArrayOfFilers);
