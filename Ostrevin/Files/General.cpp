#include "Ostrevin/Files/General.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <wx/log.h>
#include <wx/utils.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/ProcessInfo.h"
#include "Ostrevin/Files/RootFile.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/myFileName.h"

namespace {

// A container's header sector, and the bytes it begins with.
constexpr wxFileOffset kHeaderSectorSize = 512;
constexpr unsigned char kSignature[4] = {'C', 'M', 'P', 0x03};

constexpr int kTempNameTries = 10;
constexpr size_t kTempBaseNameLength = 80;

std::atomic<General::RandomSource> gRandomSource{nullptr};

// The container test on an open file, which it leaves wherever the test ends.
// `readError` is the result when the first bytes of a file long enough cannot
// be read.
int testSignature(wxFile& file, int readError) {
  wxLogNull noLog;
  if (file.SeekEnd() < kHeaderSectorSize) return General::kNotContainer;
  if (file.Seek(0) != 0) return readError;
  unsigned char bytes[sizeof kSignature];
  const ssize_t got = file.Read(bytes, sizeof bytes);
  if (got == wxInvalidOffset) return readError;
  if (got < static_cast<ssize_t>(sizeof bytes)) return General::kNotContainer;
  return std::memcmp(bytes, kSignature, sizeof bytes) == 0 ? General::kContainer
                                                           : General::kNotContainer;
}

// `path` with its name replaced by the number, and the kept base name after a
// dot when there is one; directory and extension stay.
wxString tempName(const myFileName& path, const wxString& baseName, int number) {
  myFileName name(path);
  wxString newBase = wxString::Format("%05u", static_cast<unsigned>(number));
  if (!baseName.empty()) newBase += "." + baseName;
  name.SetName(newBase);
  wxString full = name.GetFullPath();
  General::makeUNC(full);
  return full;
}

// Creates `name` exclusively, left open in `file` or, without one, closed.
bool createNew(const wxString& name, RootFile* file, bool flag) {
  if (file != nullptr) return file->RootCreateNew(name, flag);
  RootFile local;
  if (!local.RootCreateNew(name, flag)) return false;
  local.RootClose();
  return true;
}

// Free temporary names beside `path` offered to `take` (which makes the file
// under the name exclusively) until one is taken, one is refused for another
// reason than being taken, or the tries run out.
bool takeTempName(const wxString& path, wxString* name,
                  const std::function<bool(const wxString&)>& take) {
  const myFileName parts(path);
  const wxString baseName = parts.GetName().Left(kTempBaseNameLength);
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    const wxString candidate = tempName(parts, baseName, General::getRandomNumber());
    if (take(candidate)) {
      *name = candidate;
      return true;
    }
    if (errno != EEXIST) {
      name->clear();
      return false;
    }
  }
  return false;
}

}  // namespace

int General::isCompressed(const wxString& path) {
  RootFile file;
  if (!file.RootOpenRead(path, false)) return kCannotOpen;
  const int result = testSignature(file.m_file, kCannotRead);
  file.RootClose();
  return result;
}

int General::isCompressed(wxFile* file) {
  if (file == nullptr || !file->IsOpened()) return kCannotOpen;
  const int result = testSignature(*file, kNotContainer);
  wxLogNull noLog;
  file->Seek(0);
  return result;
}

bool General::createTempFileName(const wxString& path, wxString* name, RootFile* file, bool flag) {
  wxLogNull noLog;
  return underFileSystemLock([&] {
    return takeTempName(path, name,
                        [&](const wxString& candidate) { return createNew(candidate, file, flag); });
  });
}

bool General::linkTempName(const wxString& path, wxString* name,
                           const std::function<void(const wxString&)>& announce) {
  const std::string from = FileNameConv::toBytes(path);
  return takeTempName(path, name, [&](const wxString& candidate) {
    announce(candidate);
    return FileSeam::link(from, FileNameConv::toBytes(candidate)) == 0;
  });
}

wxString General::homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return FileNameConv::fromBytes(home, std::strlen(home));
  return wxGetHomeDir();
}

int General::getRandomNumber() {
  if (const RandomSource source = gRandomSource.load(std::memory_order_acquire)) return source();
  return systemRandomNumber();
}

void General::replaceRandomSource(RandomSource source) {
  gRandomSource.store(source, std::memory_order_release);
}

void General::initializeProcessInfo() {
  for (ProcessSlot& slot : processInfo) slot.reset();
}
