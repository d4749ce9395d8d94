// CreateDir (Windows security layer): creates the missing levels of a
// destination directory, outermost first, and with the copy flag gives the
// deepest level the source directory's security and attributes, or leaves
// them to giveSourceAttributes once the directory is filled. A parent
// that refuses a creation gets a full-access entry for the current user for
// the second attempt, and its listed DACL and group back afterwards.
//
// Runs under globalCriticalSectionForSecurity with the toolkit's log output
// off (through the host), restored on every return. Posts its failures.
#pragma once

#include <string>

namespace CreateDir {

// True when the destination exists at the end (also when it did before, and
// then nothing else is done). False after "The root directory does not
// exist" (no ancestor exists) or "Could not create directory" (a level could
// not be created twice); levels made before stay. Security and attribute
// failures at the last level are posted and do not change the result.
bool createDir(const std::wstring& source, const std::wstring& destination, bool copyAttributes);
// What createDir with the copy flag gives the deepest level, given later:
// the source directory's security and attributes (not its times), under the
// same lock with the log output off; failures posted as there.
void giveSourceAttributes(const std::wstring& source, const std::wstring& destination);

}  // namespace CreateDir
