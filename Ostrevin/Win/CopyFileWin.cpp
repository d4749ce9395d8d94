#include "Ostrevin/Win/CopyFileWin.h"

#include "Ostrevin/Win/RenameFile.h"
#include "Ostrevin/Win/SecurityCalls.h"
#include "Ostrevin/Win/UtilsWin.h"

namespace Utilities::CopyFile {

namespace {

// One plain move that gives the destination the source's attributes (also
// after a failed move; that result does not count).
bool MoveKeepingAttributes(const std::wstring& source, const std::wstring& destination) {
  const DWORD attributes = securityCalls().GetFileAttributesW(source.c_str());
  const bool moved = securityCalls().MoveFileW(source.c_str(), destination.c_str()) != 0;
  const DWORD error = GetLastError();
  SetFileAttributesW(destination.c_str(), attributes);
  SetLastError(error);
  return moved;
}

}  // namespace

bool renameFile(const std::wstring& source, const std::wstring& destination) {
  if (MoveKeepingAttributes(source, destination)) return true;
  if (MoveKeepingAttributes(source, destination)) return true;
  RenameFile forced(source, destination);
  // A forced move that happened stands: undoing or deleting after it would
  // misplace the user's file; the failed restore was posted.
  if (forced.rename() || forced.moved()) return true;
  const std::wstring text = L"Could not force the file rename to " + destination;
  if (GetLastError() == ERROR_DISK_FULL) {
    Utils::sendFatalErrorMessage(source, text);
  } else {
    Utils::sendErrorMessageSystem(source, text);
  }
  return false;
}

}  // namespace Utilities::CopyFile
