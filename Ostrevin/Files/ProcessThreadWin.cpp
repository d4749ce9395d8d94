// The Windows parts of the file thread: no second look at the file, and the
// path limit of a target in the destination tree.
#include "Ostrevin/Files/ProcessThread.h"

#include "Ostrevin/Files/Utils.h"

namespace {

// Targets from this length on are refused.
constexpr size_t kPathLimit = 249;

}  // namespace

bool ProcessThread::checkFile() { return true; }

bool ProcessThread::targetFits(const wxString& target) const {
  if (m_inPlace || target.length() < kPathLimit) return true;
  Utils::sendErrorMessage("File Name Exceeds MAX_PATH 256 : " + target);
  return false;
}
