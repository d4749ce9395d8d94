/*
 * Gives the Linux build's fixed answers; only the appliance look-up does work, fetching the mount
 * table afresh on each call.
 */
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Windows/ProgramBuild.h"

namespace ProgramBuild {

const char* version() { return "3.9.0.02 (b03)"; }
bool argumentsAsBytes() { return true; }
bool hasSessions() { return true; }
bool honoursGuiAndPrivilegeSwitches() { return false; }
bool hasHelpMenu() { return true; }
bool rewritesByteOrderMark() { return false; }
int maxThreads() { return 3; }
bool showsLockRow() { return true; }
bool choosesSeveralFiles() { return false; }
bool checksDrivePaths() { return false; }
bool volumeKeepsAcls(const wxString&) { return true; }

// The NFS server whose mount point is the longest prefix of the path.
wxString applianceAddress(const wxString& destination, wxString (*mountTable)()) {
  // mountTable is called without a null test, so the caller must pass a real function, even for an
  // empty destination.
  return Utils::getMountIp(destination, mountTable());
}

wxString startupWarning() { return wxString(); }

}  // namespace ProgramBuild
