// Utils: the path, disk-space and system-error helpers (the senders are in
// Utils.cpp).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/regex.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/myFileName.h"

namespace {

using Components = std::vector<std::string>;

// The path's components: the path as a directory, split by the file-name
// object.
myFileName asDirectory(const wxString& path) {
  // With the added separator "/a/b" is read as "/a/b/", giving the components a and b instead of
  // directory a and file b.
  return myFileName(path + wxFileName::GetPathSeparator());
}

Components components(const wxString& path) {
  const myFileName name = asDirectory(path);
  Components bytes;
  for (const wxString& dir : name.GetDirs()) {
    bytes.push_back(FileNameConv::toBytes(dir));
  }
  return bytes;
}

// -1, 0 or 1 for two byte strings: unsigned bytes, a proper prefix first.
int compareBytes(const std::string& a, const std::string& b) {
  // memcmp compares unsigned bytes, so 0xC3 sorts after 'z' even where char is signed. Its result
  // may have any magnitude and is reduced to -1 or 1. For "ab" and "abc" the shared bytes agree
  // and the length decides: -1.
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The order of the first pair of components that differ within the shorter
// count; 0 when they all agree.
int compareSharedComponents(const Components& a, const Components& b) {
  const size_t shared = std::min(a.size(), b.size());
  for (size_t i = 0; i < shared; ++i) {
    const int c = compareBytes(a[i], b[i]);
    if (c != 0) return c;
  }
  return 0;
}

bool askFileSystem(const wxString& path, wxLongLong* total, wxLongLong* free) {
  return wxGetDiskSpace(path, total, free);
}

// Null selects askFileSystem at the time of the call.
std::atomic<Utils::DiskSpaceQuery> gDiskSpaceQuery{nullptr};

const char kLongNamePrefix[] = "\\\\?\\";
const char kLongUncPrefix[] = "\\\\?\\UNC\\";

}  // namespace

wxString Utils::reHomeFile(const wxString& path, const wxString& oldRoot, const wxString& newRoot) {
  const myFileName moved = asDirectory(path);
  const wxArrayString& dirs = moved.GetDirs();
  myFileName result = asDirectory(newRoot);
  // Starting at oldRoot's component count skips that many parts. For "/old/x/y", "/old" and
  // "/new/z" the loop starts at 1 and appends x and y, giving "/new/z/x/y".
  for (size_t i = asDirectory(oldRoot).GetDirCount(); i < dirs.size(); ++i) {
    result.AppendDir(dirs[i]);
  }
  return result.GetPath(wxPATH_GET_VOLUME);
}

bool Utils::dirSameRoot(const wxString& a, const wxString& b) {
  if (a == b) return false;
  // Whole components are compared, so "/a" and "/a/b" match but "/a" and "/ab" do not. A path
  // without components matches any different text.
  return compareSharedComponents(components(a), components(b)) == 0;
}

int Utils::sortDirCompareFunction(const wxString& a, const wxString& b) {
  if (a == b) return 0;
  const Components first = components(a), second = components(b);
  // Comparing by component keeps a subtree together. In plain text "a-b" would sort before "a/b",
  // because '-' is the smaller byte; here "a" is a prefix of "a-b", so "a/b" comes first.
  const int c = compareSharedComponents(first, second);
  if (c != 0) return c;
  if (first.size() == second.size()) return 0;
  return first.size() < second.size() ? -1 : 1;
}

// Meaningful only straight after a failed call, before another one overwrites errno.
bool Utils::isFatalError() { return errno == ENOSPC || errno == EIO; }

bool Utils::hasDiskSpaceThreshReached(const wxString& path, const wxLongLong* minFree,
                                      int* minPercent, int* freePercent, wxLongLong* freeBytes) {
  const DiskSpaceQuery replaced = gDiskSpaceQuery.load(std::memory_order_acquire);
  wxLongLong total = 0, free = 0;
  // Zeroing both figures lets the size check below cover a failed query too, and the caller then
  // receives 0 free bytes.
  if (!(replaced ? replaced : askFileSystem)(path, &total, &free)) total = free = 0;
  *freeBytes = free;
  if (total <= 0) {
    *freePercent = 100;
    return false;
  }
  *freePercent = static_cast<int>(free.ToDouble() / total.ToDouble() * 100 + 0.5);
  // The rounded share is what counts, and both limits are inclusive. With 126 of 1000 bytes free,
  // 12.6 + 0.5 is cut to 13, so a limit of 13 percent is reached and one of 12 is not.
  return free <= *minFree || *freePercent <= *minPercent;
}

void Utils::replaceDiskSpaceQuery(DiskSpaceQuery query) {
  gDiskSpaceQuery.store(query, std::memory_order_release);
}

void Utils::getWindowsLongUNCName(const wxString& in, wxString& out) {
  if (in.StartsWith(kLongNamePrefix)) {
    // The length test comes first so that in[1] exists.
    out = in;
  } else if (in.length() > 1 && in[1] == ':') {
    out = kLongNamePrefix + in;
  } else {
    // The two leading backslashes are replaced by the prefix: \\server\share becomes
    // \\?\UNC\server\share.
    out = kLongUncPrefix + in.Mid(2);
  }
}
