// The Linux steps of the revert program (RevertPlatform.h), over POSIX.
#include "Kestrune/RevertPlatform.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "Kestrune/ExitCodes.h"
#include "SysUtils/ProductName4Log.h"
#include "SysUtils/Win32File.h"
#include "Utils/PrintLog.h"

namespace {

// Cleared by the first signal that ends the program.
volatile std::sig_atomic_t b1stime = 1;
// What the signal handler needs, found once at start-up: the log's open
// descriptor (sharing the log's file position, so the line lands where the
// log goes on) and the local time's distance from UTC.
int gSignalLogFd = -1;
long gSignalUtcOffset = 0;

bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- Async-signal-safe formatting of the handler's log line ---

struct SafeText {
  char text[160];
  size_t len = 0;
  void Add(const char* s) {
    while (*s != '\0' && len < sizeof text) text[len++] = *s++;
  }
  void AddNumber(long value, int width, char pad) {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long v =
        negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    if (negative) digits[n++] = '-';
    for (int i = n; i < width && len < sizeof text; ++i) text[len++] = pad;
    while (n > 0 && len < sizeof text) text[len++] = digits[--n];
  }
};

// The log's time stamp "Mmm dd hh:mm:ss yyyy: " from the real-time clock and
// the offset taken at start-up (localtime is not safe in a handler).
void AddTimeStamp(SafeText& out) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  const long long local = static_cast<long long>(now.tv_sec) + gSignalUtcOffset;
  long long days = local / 86400;
  long long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.Add(kMonths[month - 1]);
  out.Add(" ");
  out.AddNumber(static_cast<long>(day), 2, ' ');
  out.Add(" ");
  out.AddNumber(static_cast<long>(secs / 3600), 2, '0');
  out.Add(":");
  out.AddNumber(static_cast<long>(secs / 60 % 60), 2, '0');
  out.Add(":");
  out.AddNumber(static_cast<long>(secs % 60), 2, '0');
  out.Add(" ");
  out.AddNumber(static_cast<long>(year), 4, '0');
  out.Add(": ");
}

// The descriptor through which the text log writes, found by its file.
int FindLogDescriptor() {
  if (!PrintLog.IsOpen()) return -1;
  struct stat logStat;
  if (stat(PrintLog.FileName(), &logStat) != 0) return -1;
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) continue;
    if (st.st_dev != logStat.st_dev || st.st_ino != logStat.st_ino) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY) return fd;
  }
  return -1;
}

HANDLE OpenExisting(const char* path, DWORD access) {
  return CreateFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
}

}  // namespace

const char* PlatformProgramName() {
  static char name[520];
  ProductName4Log(name, sizeof name);
  return name;
}

const char* PlatformBannerWordSize() { return "32 bit"; }

int PrepareProcess(bool) { return 0; }

bool LocalTimeNow(struct tm* local, int* milliseconds) {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) return false;
  const std::time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, local) == nullptr) return false;
  *milliseconds = static_cast<int>(now.tv_usec / 1000);
  return true;
}

PathKind KindOfPath(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return PathKind::kMissing;
  return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) ? PathKind::kFileOrDevice : PathKind::kOther;
}

HANDLE OpenContainerFile(const char* path) { return OpenExisting(path, GENERIC_READ); }

HANDLE OpenTargetFile(const char* path) { return OpenExisting(path, GENERIC_WRITE); }

bool IsSameFile(HANDLE file, const char* path, PathText) {
  struct stat open, named;
  return file >= 0 && path != nullptr && fstat(file, &open) == 0 && stat(path, &named) == 0 &&
         SameIdentity(open, named);
}

bool IsSamePathFile(const char* first, PathText, const char* second, PathText) {
  struct stat a, b;
  return stat(first, &a) == 0 && stat(second, &b) == 0 && SameIdentity(a, b);
}

bool IsDiskFullError(int error) { return error == ENOSPC; }

int WriteFaultError() { return EIO; }

void KeepLastError(int error) { errno = error; }

int LastFileCallError() { return errno; }

void InstallSignalHandlers() {
  gSignalLogFd = FindLogDescriptor();
  const std::time_t now = std::time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) gSignalUtcOffset = local.tm_gmtoff;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGCHLD keeps its default: the engine starts no child, and a launcher's
  // children that it inherits must not end the revert.
  for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
    sigaction(signalNumber, &action, nullptr);
}

void SignalHandler(int signalNumber) {
  const int savedErrno = errno;
  if (gSignalLogFd >= 0) {
    SafeText line;
    AddTimeStamp(line);
    line.Add("QVR-1975 (LOGFS) Error: In SignalHandler() (signal=");
    line.AddNumber(signalNumber, 0, ' ');
    line.Add(").\n");
    ssize_t ignored = write(gSignalLogFd, line.text, line.len);
    (void)ignored;
  }
  if (signalNumber != SIGHUP && b1stime != 0) {
    b1stime = 0;
    static const char kFirst[] = "In b1stime!!!\n";
    ssize_t ignored = write(STDOUT_FILENO, kFirst, sizeof kFirst - 1);
    (void)ignored;
    // The report and the log are flushed after every write, so nothing is
    // lost by ending without the C library's exit handlers.
    _exit(kExitUsage);
  }
  errno = savedErrno;
}
