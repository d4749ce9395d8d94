/*
 * Creates the missing levels of a directory path from the top down and can give the last one the
 * source's security and attributes. createDir climbs from the destination to the nearest existing
 * level, then CreateLevel makes each level below it, opening up the parent for a moment when a
 * plain attempt is refused. Both entry points hold the security lock throughout, which
 * copySecurity relies on.
 */
#include "Ostrevin/Win/CreateDir.h"

#include <windows.h>

#include <vector>

#include "Ostrevin/Win/CopyAttributes.h"
#include "Ostrevin/Win/MySetAcl.h"
#include "Ostrevin/Win/SecurityCalls.h"
#include "Ostrevin/Win/SecurityHost.h"
#include "Ostrevin/Win/SecurityLock.h"
#include "Ostrevin/Win/UtilsWin.h"

namespace {

// The toolkit's log output off for one scope, the previous state back after.
class LogOff {
 public:
  LogOff() : m_previous(SecurityHost::current().setLogEnabled(false)) {}
  ~LogOff() { SecurityHost::current().setLogEnabled(m_previous); }
  LogOff(const LogOff&) = delete;
  LogOff& operator=(const LogOff&) = delete;

 private:
  bool m_previous;
};

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A path split into its volume ("Z:", "\\server") and directory components.
struct SplitPath {
  std::wstring volume;
  std::vector<std::wstring> components;

  // Z:\a\\b gives volume Z: with components a and b, as empty pieces are dropped; \\srv\share\x
  // gives volume \\srv with share and x.
  explicit SplitPath(const std::wstring& path) {
    size_t start = 0;
    if (path.rfind(L"\\\\", 0) == 0) {
      const size_t end = path.find_first_of(L"\\/", 2);
      volume = path.substr(0, end);
      start = end == std::wstring::npos ? path.size() : end;
    } else if (path.size() >= 2 && path[1] == L':') {
      volume = path.substr(0, 2);
      start = 2;
    }
    while (start < path.size()) {
      const size_t next = path.find_first_of(L"\\/", start);
      const size_t end = next == std::wstring::npos ? path.size() : next;
      if (end > start) components.push_back(path.substr(start, end - start));
      start = end + 1;
    }
  }

  // The volume and the first `count` components ("Z:\" for none).
  std::wstring prefix(size_t count) const {
    std::wstring out = volume;
    for (size_t i = 0; i < count; ++i) out += L"\\" + components[i];
    // The bare volume needs its backslash, since Z: alone means the current directory of that
    // drive.
    return count == 0 ? out + L"\\" : out;
  }
};

std::wstring ParentOf(const std::wstring& path) {
  const SplitPath split(path);
  // A root is its own parent; the test keeps size() - 1 from wrapping around.
  return split.prefix(split.components.empty() ? 0 : split.components.size() - 1);
}

// One level: created, or created after the user got an entry on its parent,
// whose listed DACL and group are put back either way.
bool CreateLevel(const std::wstring& level) {
  if (securityCalls().wmkdir(level.c_str()) == 0) return true;
  std::wstring text;
  MySetAcl parent(ParentOf(level), &text);
  parent.listDaclAndGroup();
  // Saved before the entry is added, since this string is bound to the tool and is loaded again
  // below.
  const std::wstring listing = text;
  parent.addUserAce();
  const bool created = securityCalls().wmkdir(level.c_str()) == 0;
  // Kept because restoring the parent may change the last error that the message reports.
  const DWORD error = GetLastError();
  text = listing;
  parent.loadText();
  parent.restore();
  if (created) return true;
  SetLastError(error);
  Utils::sendErrorMessageSystem(level, L"Could not create directory");
  return false;
}

// Failures are posted and not returned, so createDir still answers true for a directory that
// exists but lacks the source's security or attributes.
void CopyToLastLevel(const std::wstring& source, const std::wstring& destination) {
  if (!copySecurity(source, destination)) {
    Utils::sendErrorMessage(
        destination, L"Could not set security info (createDir) (You may need to be Domain Admin)");
  }
  const DWORD attributes = securityCalls().GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Utils::sendErrorMessageSystem(source, L"Could not get file attributes");
  } else if (!SetFileAttributesW(destination.c_str(), attributes)) {
    Utils::sendErrorMessageSystem(destination, L"Could not set file attributes");
  }
}

}  // namespace

namespace CreateDir {

bool createDir(const std::wstring& source, const std::wstring& destination, bool copyAttributes) {
  SecurityLockGuard guard;
  // Declared after the lock and so destroyed before it, which keeps both switches of the log state
  // under the lock.
  LogOff logOff;
  if (IsDirectory(destination)) return true;
  const SplitPath split(destination);
  const size_t n = split.components.size();
  size_t missing = 0;
  // For Z:\a\b\c with only Z:\a present, n is 3 and missing ends at 2, so the loop below creates
  // prefix(2) and then prefix(3).
  while (!IsDirectory(split.prefix(n - missing))) {
    // Reached when even the root is no directory; leaving here also keeps n - missing from going
    // below zero.
    if (missing == n) {
      Utils::sendErrorMessageSystem(destination, L"The root directory does not exist");
      return false;
    }
    ++missing;
  }
  for (size_t k = 0; k < missing; ++k) {
    const std::wstring level = split.prefix(n - missing + 1 + k);
    // Levels made before the failure stay in place.
    if (!CreateLevel(level)) return false;
    if (k + 1 == missing && copyAttributes) CopyToLastLevel(source, destination);
  }
  return true;
}

void giveSourceAttributes(const std::wstring& source, const std::wstring& destination) {
  SecurityLockGuard guard;
  LogOff logOff;
  // Serves a directory that already exists, for which createDir returns early without copying
  // anything.
  CopyToLastLevel(source, destination);
}

}  // namespace CreateDir
