// The Linux body of createDir: the missing levels created through the toolkit,
// the deepest given its source's attributes at once or, when the caller
// defers them, once its contents are in place.
#include "Ostrevin/Files/CreateDir.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "Ostrevin/Files/AttributesFileInfo.h"
#include "Ostrevin/Files/CopyAttributes.h"
#include "Ostrevin/Files/Utils.h"

bool CreateDir::createDir(const wxString& source, const wxString& destination, bool copyAttributes,
                          bool* deferred) {
  wxLogNull noLog;
  if (deferred != nullptr) *deferred = false;
  if (wxFileName::DirExists(destination)) return true;
  const int missing = missingLevels(destination);
  if (missing < 0) {
    Utils::sendErrorMessageSystem(destination, "The root directory does not exist");
    return false;
  }
  for (int level = 0; level < missing; ++level) createLevel(destination, missing - level - 1);
  if (missing == 0) return true;
  if (deferred != nullptr) {
    *deferred = true;
  } else {
    giveSourceAttributes(source, destination, copyAttributes);
  }
  return true;
}

void CreateDir::giveSourceAttributes(const wxString& source, const wxString& destination,
                                     bool copyAttributes) {
  wxLogNull noLog;
  ATTRIBUTES_FILE_INFO info;
  if (CopyAttributes::GetAttributes(source, &info) != CopyAttributes::kDone) return;
  CopyAttributes::SetAttributes(source, destination, CA_DIRECTORY, copyAttributes, &info);
}
