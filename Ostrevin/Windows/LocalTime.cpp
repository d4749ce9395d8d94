#include "Ostrevin/Windows/LocalTime.h"

#include <wx/time.h>

#include "Ostrevin/Files/FileNameConv.h"

wxString LocalTime::text(time_t seconds) {
  struct tm local;
  // The toolkit's thread-safe local time, the C library's where it has one.
  if (wxLocaltime_r(&seconds, &local) == nullptr) return wxString();
  char text[128];
  const size_t length = strftime(text, sizeof text, "%c", &local);
  return FileNameConv::fromBytes(text, length);
}
