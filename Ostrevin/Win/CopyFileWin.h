// Utilities::CopyFile (Windows security layer): the rename the copy and
// in-place code put a finished file in place with. It keeps the source's
// attributes and, when plain moves are refused, falls back to the forced
// rename (RenameFile), which keeps the security of the file and of the
// destination's directory. windows.h names a macro CopyFile; this header
// removes it so the namespace keeps its name.
#pragma once

#include <windows.h>
#undef CopyFile

#include <string>

namespace Utilities::CopyFile {

// Two plain moves, then the forced rename. True when the file is at the
// destination, also when the forced rename moved it and then could not put
// the security back (it posted that). Otherwise posts "Could not force the
// file rename to <destination>" for the source: as a fatal line without
// system text when the last error is ERROR_DISK_FULL, else as an error line
// with system text. An existing destination makes the moves fail.
bool renameFile(const std::wstring& source, const std::wstring& destination);

}  // namespace Utilities::CopyFile
