/*
 * Both setters wrap their system calls in an AttributeCalls and hand it to applyAttributes, which
 * alone holds the order of the steps, the reports and the results, so the path and descriptor
 * forms behave alike. GetAttributes fills the records that the setters apply and hasMtimeChanged
 * compares. Nothing is kept between calls.
 */
#include "Ostrevin/Files/CopyAttributes.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/Utils.h"

namespace {

// The tolerance within one second, and across seconds without MTIME_PRECISION.
constexpr int64_t kDefaultPrecisionNs = 10000;
constexpr int64_t kNsPerSecond = 1000000000;

// The low 12 bits of a mode: permissions, set-user-id, set-group-id, sticky.
constexpr mode_t kModeBits = 0xFFF;

// MTIME_PRECISION as a count of nanoseconds: digits only, within 64 bits.
int64_t precisionNs() {
  const char* text = std::getenv("MTIME_PRECISION");
  // Testing the first character refuses the sign and the leading blanks that strtoll would accept.
  if (text == nullptr || *text < '0' || *text > '9') return kDefaultPrecisionNs;
  char* end = nullptr;
  // strtoll leaves errno alone when it succeeds, so an ERANGE left from earlier would otherwise
  // discard a good value.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // "500us" stops at the "u" and gives the default. "0" is accepted and makes every difference
  // across seconds count as a change.
  if (*end != '\0' || errno == ERANGE) return kDefaultPrecisionNs;
  return value;
}

// The microseconds of a time, which both ways of setting times carry.
struct timespec toMicroseconds(const struct timespec& time) {
  // The division drops the remainder: 123456789 ns becomes 123456000. At most 999 ns are lost,
  // well inside the default tolerance of hasMtimeChanged.
  return {time.tv_sec, time.tv_nsec / 1000 * 1000};
}

// The three changes of SetAttributes on one object, by path or descriptor.
struct AttributeCalls {
  // Each call returns 0 on success and otherwise leaves its reason in errno, which the system form
  // of the reports relies on. The functions refer to the setter's locals and must not outlive its
  // call.
  std::function<int(uid_t, gid_t)> changeOwner;
  std::function<int(const struct timespec*)> changeTimes;
  std::function<int(mode_t)> changeMode;
};

// chmod, reported in the system form when it fails.
bool changeMode(const AttributeCalls& calls, const wxString& destination, mode_t mode) {
  if (calls.changeMode(mode) == 0) return true;
  Utils::sendErrorMessageSystem(destination, "Could not chmod file");
  return false;
}

int applyAttributes(const AttributeCalls& calls, const wxString& destination, bool ownerAndTimes,
                    const ATTRIBUTES_FILE_INFO* info) {
  // Drops the file type bits, so a regular file's 0100644 becomes 0644.
  const mode_t mode = info->status.st_mode & kModeBits;
  if (ownerAndTimes) {
    if (calls.changeOwner(info->status.st_uid, info->status.st_gid) != 0) {
      Utils::sendErrorMessageSystem(destination, "Could not chown file");
      // A source mode of 04755 is applied as 0755. The outcome is ignored because kNoOwner is
      // returned either way, but a failing chmod adds its own report after the chown's.
      changeMode(calls, destination, mode & ~static_cast<mode_t>(S_ISUID | S_ISGID));
      return CopyAttributes::kNoOwner;
    }
    const struct timespec times[2] = {toMicroseconds(info->status.st_atim),
                                      toMicroseconds(info->status.st_mtim)};
    // An invalid record skips the call, so errno would say nothing about the times; the report
    // therefore goes out in the plain form.
    if (!info->valid || calls.changeTimes(times) != 0) {
      Utils::sendErrorMessage(destination, "Could not change file times");
      return CopyAttributes::kNoTimes;
    }
  }
  return changeMode(calls, destination, mode) ? CopyAttributes::kDone
                                              : CopyAttributes::kNoPermissions;
}

}  // namespace

int CopyAttributes::GetAttributes(const wxString& path, ATTRIBUTES_FILE_INFO* info) {
  const std::string bytes = FileNameConv::toBytes(path);
  info->valid = true;
  if (stat64(bytes.c_str(), &info->status) == 0) return kDone;
  // stat fails on a dangling link while lstat succeeds, and the record then describes the link
  // itself. When both fail, errno and so the report come from lstat.
  if (lstat64(bytes.c_str(), &info->status) == 0) return kDone;
  info->valid = false;
  Utils::sendErrorMessageSystem(path, "Could not stat file");
  return kNoStatus;
}

int CopyAttributes::SetAttributes(const wxString& /*source*/, const wxString& destination,
                                  CA_TYPE /*type*/, bool ownerAndTimes,
                                  const ATTRIBUTES_FILE_INFO* info) {
  const std::string bytes = FileNameConv::toBytes(destination);
  // The functions capture the converted path by reference; it lives until applyAttributes has
  // returned.
  const AttributeCalls calls{
      [&](uid_t uid, gid_t gid) { return chown(bytes.c_str(), uid, gid); },
      [&](const struct timespec* times) { return utimensat(AT_FDCWD, bytes.c_str(), times, 0); },
      [&](mode_t mode) { return chmod(bytes.c_str(), mode); }};
  return applyAttributes(calls, destination, ownerAndTimes, info);
}

// The descriptor stays the caller's and is not closed here. `named` serves the reports alone and
// need not exist as a path.
int CopyAttributes::SetAttributesOf(int descriptor, const wxString& named, bool ownerAndTimes,
                                    const ATTRIBUTES_FILE_INFO* info) {
  const AttributeCalls calls{
      [&](uid_t uid, gid_t gid) { return fchown(descriptor, uid, gid); },
      [&](const struct timespec* times) { return futimens(descriptor, times); },
      [&](mode_t mode) { return fchmod(descriptor, mode); }};
  return applyAttributes(calls, named, ownerAndTimes, info);
}

bool CopyAttributes::hasMtimeChanged(const ATTRIBUTES_FILE_INFO* before,
                                     const ATTRIBUTES_FILE_INFO* after) {
  const int64_t precision = precisionNs();
  const struct timespec& a = before->status.st_mtim;
  const struct timespec& b = after->status.st_mtim;
  const int64_t nsPart = static_cast<int64_t>(b.tv_nsec) - a.tv_nsec;
  // Within one second 10,000 ns is still unchanged and 10,001 ns is a change; MTIME_PRECISION has
  // no say here.
  if (a.tv_sec == b.tv_sec) return (nsPart < 0 ? -nsPart : nsPart) > kDefaultPrecisionNs;
  // 128 bits hold any difference of two 64-bit second counts in nanoseconds.
  __int128 ns = (static_cast<__int128>(b.tv_sec) - a.tv_sec) * kNsPerSecond + nsPart;
  if (ns < 0) ns = -ns;
  // From 10 s 999,999,000 ns to 11 s 0 ns is 1,000,000,000 - 999,999,000 = 1,000 ns, so under the
  // default the file counts as unchanged although the seconds differ. The sign is gone, so a time
  // set back counts like one moved forward.
  return ns > precision;
}
