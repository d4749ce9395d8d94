// The Linux body of createDir: the missing levels created through the toolkit,
// the deepest given its source's attributes.
#include "Ostrevin/Files/CreateDir.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "Ostrevin/Files/Utils.h"

bool CreateDir::createDir(const wxString& source, const wxString& destination,
                          bool copyAttributes) {
  wxLogNull noLog;
  if (wxFileName::DirExists(destination)) return true;
  const int missing = missingLevels(destination);
  if (missing < 0) {
    Utils::sendErrorMessageSystem(destination, "The root directory does not exist");
    return false;
  }
  for (int level = 0; level < missing; ++level) createLevel(destination, missing - level - 1);
  if (missing > 0) copySourceAttributes(source, destination, copyAttributes);
  return true;
}
