// The Linux parts of Utils: the handle-dump request, the readable test on the
// path's bytes, the NFS server of a path from the mount table's text, and the
// two helpers that only the Windows build fills.
#include "Ostrevin/Files/Utils.h"

#include <unistd.h>

#include <cstring>

#include <wx/regex.h>
#include <wx/tokenzr.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/WorkerEvent.h"
#include "Ostrevin/Files/WorkerHeap.h"

namespace {

const char kMountPattern[] = "([^[:space:]]+)[[:space:]]+type nfs[[:space:]]+.*=(.+).";

}  // namespace

char* Utils::wxStringToBuffer(const wxString& s, int* length) {
  const std::string bytes = FileNameConv::toBytes(s);
  char* copy = static_cast<char*>(WorkerHeap::allocate(bytes.size() + 1, 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  *length = static_cast<int>(bytes.size());
  return copy;
}

wxString Utils::bufferToString(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return wxString();
  return FileNameConv::fromBytes(text, static_cast<size_t>(length));
}

void Utils::sendDumpHandles() { post(WorkerEvent::create(WORKER_DUMP_HANDLES)); }

bool Utils::isReadable(const wxString& path) {
  return access(FileNameConv::toBytes(path).c_str(), R_OK) == 0;
}

wxString Utils::getMountIp(const wxString& path, const wxString& mountOutput) {
  // Compiled here: the expression object keeps its last match, so it serves
  // one call of one thread.
  wxRegEx mount(kMountPattern, wxRE_EXTENDED);
  if (!mount.IsValid()) return wxString();
  wxString address;
  size_t longest = 0;
  wxStringTokenizer lines(mountOutput, "\n", wxTOKEN_STRTOK);
  while (lines.HasMoreTokens()) {
    const wxString line = lines.GetNextToken();
    if (!line.Contains("type nfs ") || !mount.Matches(line)) continue;
    const wxString mountPoint = mount.GetMatch(line, 1);
    if (mountPoint.length() <= longest || !path.StartsWith(mountPoint)) continue;
    longest = mountPoint.length();
    address = mount.GetMatch(line, 2);
  }
  return address;
}

int Utils::CountThreads() { return 0; }

bool Utils::GetFileOwner(const wxString* /*path*/) { return true; }
