// CopyAttributes (Windows security layer): makes a reverted or copied file or
// directory look like its source: the three times, the attributes, and where
// both volumes keep access lists the owner, group and access lists; an
// encrypted source directory gives an encrypted destination directory.
// copySecurity, the security copy, is shared with directory creation.
//
// GetAttributes and SetAttributes hold globalCriticalSectionForSecurity for
// their whole run; copySecurity and volumeHasPersistentAcls take no lock
// (copySecurity's callers hold it). Paths are only read. Failures are posted
// by SetAttributes and GetAttributes as listed; copySecurity and copyOwner
// report nothing.
#pragma once

#include <windows.h>

#include <string>

// The times GetAttributes reads; the attributes are read from the source
// again when they are applied.
struct ATTRIBUTES_FILE_INFO {
  unsigned char valid = 0;  // nonzero once filled
  FILETIME creation{};
  FILETIME lastAccess{};
  FILETIME lastWrite{};
};

// Chooses only the text of a failed source open.
enum CA_TYPE : int { CA_FILE = 0, CA_DIRECTORY = 1 };

namespace CopyAttributes {

// Results of SetAttributes (3 and 5 are not used).
enum SetResult : int {
  kDone = 0,                  // also: nothing to do
  kSourceNotOpened = 1,       // "Could not open file with CreateFileW" / "Could not open directory"
  kDestinationNotOpened = 2,  // "Could not open destination file"
  kTimesNotSet = 4,           // "Could not set file times"
  kSecurityNotCopied = 6,     // "Could not set security info (You may need to be Domain Admin)"
  kAttributesNotRead = 7,     // "Could not get file attributes"
  kAttributesNotSet = 8,      // "Could not set file attributes"
};

// Fills the three times from a directory search: 0, or 1 after posting
// "Error opening file: " with system text (valid stays 0).
int GetAttributes(const std::wstring& path, ATTRIBUTES_FILE_INFO& info);
// Nothing (0) when `copy` is false. Otherwise carries times, owner and
// security (both volumes keeping access lists), directory encryption and
// attributes over, stopping at the first failed step with its code and line.
int SetAttributes(const std::wstring& source, const std::wstring& destination, CA_TYPE type,
                  bool copy, const ATTRIBUTES_FILE_INFO& info);
// Whether the volume of the path (X:\ or \\server\share\) keeps persistent
// access lists; false when the volume cannot be asked.
bool volumeHasPersistentAcls(const std::wstring& path);
// The open source's owner onto the destination: 0, 5 not read, 6 not written.
int copyOwner(HANDLE source, const std::wstring& destination);

}  // namespace CopyAttributes

// Gives the destination the source's owner, group and DACL: directly, else
// through the tool's restore of the source's listing renamed to the
// destination, else with the destination's directory taken over for the
// time of that restore (its listing put back afterwards). False when none
// worked or a listing has no quoted path.
bool copySecurity(const std::wstring& source, const std::wstring& destination);
