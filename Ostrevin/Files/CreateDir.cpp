#include "Ostrevin/Files/CreateDir.h"

#include <wx/filename.h>

#include "Ostrevin/Files/myFileName.h"

namespace {

// The destination as a directory name: with a separator appended, every
// component counts as a directory level.
myFileName directoryName(const wxString& destination) {
  return myFileName(destination + wxFileName::GetPathSeparators()[0]);
}

}  // namespace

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
