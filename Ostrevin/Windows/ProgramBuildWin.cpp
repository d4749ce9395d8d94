#include "Ostrevin/Win/CopyAttributes.h"
#include "Ostrevin/Win/MountIp.h"
#include "Ostrevin/Win/StartupChecks.h"
#include "Ostrevin/Windows/ProgramBuild.h"

namespace ProgramBuild {

const char* version() { return "4.1.0.01 (b01)"; }
bool argumentsAsBytes() { return false; }
bool hasSessions() { return false; }
bool honoursGuiAndPrivilegeSwitches() { return true; }
bool hasHelpMenu() { return false; }
bool rewritesByteOrderMark() { return true; }
int maxThreads() { return 10; }
bool showsLockRow() { return false; }
bool choosesSeveralFiles() { return true; }
bool checksDrivePaths() { return true; }

bool volumeKeepsAcls(const wxString& directory) {
  return CopyAttributes::volumeHasPersistentAcls(directory.ToStdWstring());
}

// The server of a UNC name or of a mapped drive; no mount table is read.
wxString applianceAddress(const wxString& destination, wxString (*)()) {
  return wxString(Utils::getMountIp(destination.ToStdWstring(), std::wstring()));
}

// Windows before Vista has neither setting, so there is nothing to check.
wxString startupWarning() {
  if (!Utils::isVistaOrLater()) return wxString();
  return wxString(Utils::checkUacAndSmb2());
}

}  // namespace ProgramBuild
