#include "Ostrevin/Files/CreateDir.h"

#include <wx/filename.h>
#include <wx/log.h>

#include "Ostrevin/Files/AttributesFileInfo.h"
#include "Ostrevin/Files/CopyAttributes.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/myFileName.h"

namespace {

// The destination as a directory name: with a separator appended, every
// component counts as a directory level.
myFileName directoryName(const wxString& destination) {
  return myFileName(destination + wxFileName::GetPathSeparators()[0]);
}

}  // namespace

bool CreateDir::createDir(const wxString& source, const wxString& destination,
                          bool copyAttributes, bool* deferred) {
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

int CreateDir::missingLevels(const wxString& destination) {
  myFileName name = directoryName(destination);
  const int levels = static_cast<int>(name.GetDirCount());
  for (int missing = 0;; ++missing) {
    if (name.DirExists()) return missing;
    if (missing == levels) return -1;
    name.RemoveLastDir();
  }
}

// Creates the destination less its last `levelsBelow` components. A failure
// is left to show later (see createDir).
void CreateDir::createLevel(const wxString& destination, int levelsBelow) {
  myFileName name = directoryName(destination);
  for (int i = 0; i < levelsBelow; ++i) name.RemoveLastDir();
  wxFileName::Mkdir(name.GetPath(0), 0777, 0);
}

void CreateDir::giveSourceAttributes(const wxString& source, const wxString& destination,
                                     bool copyAttributes) {
  wxLogNull noLog;
  ATTRIBUTES_FILE_INFO info;
  if (CopyAttributes::GetAttributes(source, &info) != CopyAttributes::kDone) return;
  CopyAttributes::SetAttributes(source, destination, CA_DIRECTORY, copyAttributes, &info);
}
