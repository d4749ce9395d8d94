// The Windows parts of the task file's save: no links to follow and no mode
// or owner to take over (the new file gets its directory's inherited access).
#include "Ostrevin/Files/TaskFile.h"

wxString TaskFile::linkTarget(const wxString& path) { return path; }

bool TaskFile::takeOverAttributes(int /*fd*/, const std::string& /*target*/) { return true; }
