/*
 * Opens, locks and closes files by descriptor, with m_file as the owner of the open one. The
 * public opens go through the private open, which records the path, the mode and, for reading, the
 * status; RootClose later uses these to put the file's times back.
 */
#include "Ostrevin/Files/RootFile.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"

std::atomic<bool> g_lockFile{true};

namespace {

constexpr mode_t kSharedPermissions = 0666;
constexpr mode_t kOwnerOnly = 0600;

struct timeval toTimeval(const struct timespec& t) {
  struct timeval result;
  result.tv_sec = t.tv_sec;
  // Whole microseconds, the rest cut off: 123456789 ns becomes 123456.
  result.tv_usec = t.tv_nsec / 1000;
  return result;
}

}  // namespace

RootFile::RootFile() : m_mode(kRead), m_statOk(false), m_status() {}

RootFile::~RootFile() = default;

bool RootFile::open(const wxString& path, Mode mode, int flags, mode_t permissions) {
  // Must come before the members below change, because closing a file that was read restores its
  // times from the old path and status.
  RootClose();
  m_fileName = path;
  m_mode = mode;
  const std::string bytes = FileNameConv::toBytes(path);
  m_statOk = mode == kRead && stat64(bytes.c_str(), &m_status) == 0;
  const int fd = ::open(bytes.c_str(), flags | O_CLOEXEC, permissions);
  if (fd < 0) return false;
  m_file.Attach(fd);
  return true;
}

bool RootFile::RootOpenRead(const wxString& path, bool /*randomAccess*/) {
  if (!open(path, kRead, O_RDONLY, 0)) return false;
  if (RootLockFile()) return true;
  // Saved because close may change errno, which has to tell the caller why the lock was refused.
  const int error = errno;
  ::close(m_file.Detach());
  errno = error;
  return false;
}

bool RootFile::RootOpenWrite(const wxString& path, bool /*setSecurity*/) {
  return open(path, kWrite, O_WRONLY | O_CREAT | O_TRUNC, kSharedPermissions);
}

bool RootFile::RootCreateNew(const wxString& path, bool /*setSecurity*/) {
  // Closed here already, so that nothing stays open when the seam refuses and open is never
  // reached.
  RootClose();
  if (FileSeam::refuse(FileSeam::kCreate, FileNameConv::toBytes(path)) != 0) return false;
  if (!open(path, kWrite, O_WRONLY | O_CREAT | O_EXCL, kOwnerOnly)) return false;
  // The mask may have taken the owner's bits away; the file is the owner's.
  fchmod(m_file.fd(), kOwnerOnly);
  return true;
}

bool RootFile::RootOpenAppend(const wxString& path) {
  return open(path, kAppend, O_WRONLY | O_APPEND | O_CREAT, kSharedPermissions);
}

bool RootFile::RootLockFile() {
  if (!g_lockFile.load(std::memory_order_relaxed)) return true;
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches from the start to the end of the file, however far it grows.
  lock.l_len = 0;
  return fcntl(m_file.fd(), F_SETLK, &lock) == 0;
}

bool RootFile::RootUnlockFile() { return true; }

bool RootFile::RootClose() {
  if (!m_file.IsOpened()) return true;
  RootUnlockFile();
  const bool closed = ::close(m_file.Detach()) == 0;
  if (m_mode == kRead && m_statOk) restoreTimes();
  return closed;
}

void RootFile::restoreTimes() const {
  const struct timeval times[2] = {toTimeval(m_status.st_atim), toTimeval(m_status.st_mtim)};
  utimes(FileNameConv::toBytes(m_fileName).c_str(), times);
}
