// General (Windows security layer): the small file operations the rest of
// the layer and the file processing stand on: the container test on an open
// handle, the privileges the program raises at start-up, clearing the
// read-only attribute, deletion with escalating fallbacks, and carrying a
// source's encryption over to its copy.
//
// Any thread, except the privilege calls, which change the process token
// and run on the window thread before any worker. Paths are only read.
// Failures are posted through the host (Utils senders) where said; nothing
// throws.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class RootFileWin;

namespace General {

// Reads four bytes at the handle's position and sets the position back to 0
// whatever was read: 0 when they are 'C', 'M', 'P', 0x03, else 1 (no size
// minimum; a short or failed read is 1).
int isCompressed(HANDLE file);

// Sets the named privilege of `token` (the process token when null; closed
// at the end either way) to enabled or disabled. A privilege the account
// does not hold counts as a failure. Every failure posts one "WARNING" alert
// and answers false.
bool setPrivilege(HANDLE token, const std::wstring& name, int enable);
// Enables the take-ownership, restore, backup and change-notify privileges
// in this order, stopping at the first failure (one alert): true when all
// four are enabled.
bool upgradePrivileges();
// upgradePrivileges over a list of names of the caller's.
bool enablePrivileges(const std::vector<std::wstring>& names);

// Clears FILE_ATTRIBUTE_READONLY: false after posting "Could not get file
// attributes" or "Could not set file attributes" with system text.
bool RemoveRO(const std::wstring& path);
// Removes the file; when that fails clears its read-only attribute and
// removes again; when that fails too forces the delete (RenameFile), which
// leaves the file's and its directory's security as they were. True when the
// file is gone. Posts nothing of its own.
bool deleteFile(const std::wstring& path);
// When the source is encrypted and the destination is not, closes the
// destination's handle (not its RootFileWin close), encrypts the destination
// and reopens it in `file` for appending. False when the source's attributes
// cannot be read or the reopen fails (each posted); a refused encryption is
// posted and the operation goes on.
bool setFileEncryption(const std::wstring& source, const std::wstring& destination,
                       RootFileWin& file);

}  // namespace General
