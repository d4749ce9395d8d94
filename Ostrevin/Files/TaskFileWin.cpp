// The Windows parts of the task file's save: no links to follow and no mode
// or owner to take over (the new file gets its directory's inherited access).
#include "Ostrevin/Files/TaskFile.h"

#include <fcntl.h>
#include <io.h>

#include "Ostrevin/Files/FileNameConv.h"

wxString TaskFile::linkTarget(const wxString& path) { return path; }

bool TaskFile::takeOverAttributes(int /*fd*/, const std::string& /*target*/) { return true; }

int TaskFile::openForReading(const std::string& path) {
  const wxString name = FileNameConv::fromBytes(path.data(), path.size());
  return _wopen(name.wc_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
