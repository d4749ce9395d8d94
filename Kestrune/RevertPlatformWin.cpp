// The Windows steps of the revert program (RevertPlatform.h), over Win32 and
// the C runtime. The handles it gives out are the system layer's: the C
// runtime's descriptor of the Win32 handle, so the target's descriptor is the
// one the layer's writes go through.
#include "Kestrune/RevertPlatform.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/time.h>
#include <windows.h>

#include "Kestrune/ExitCodes.h"
#include "Kestrune/Win/EnginePrivileges.h"
#include "Utils/SysLog.h"

namespace {

// Cleared by the first signal that ends the program.
volatile std::sig_atomic_t b1stime = 1;

// The longest path the program opens, in UTF-16 units without the terminator.
constexpr int kMaxPathUnits = 259;

// The path as UTF-16, whole or not at all: false (with the reason in
// GetLastError) for text that is not valid UTF-8 or longer than the limit.
bool WidePath(const char* path, std::wstring& wide) {
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (units <= 0) return false;  // ERROR_NO_UNICODE_TRANSLATION
  if (units - 1 > kMaxPathUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  wide.assign(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), units);
  wide.resize(static_cast<size_t>(units - 1));
  return true;
}

// The system's handle of an existing file, opened with backup semantics (so
// that the raised privileges let it past the file's access list), reading and
// writing shared; INVALID_HANDLE_VALUE on failure.
::HANDLE OpenSystemHandle(const char* path, ::DWORD access) {
  std::wstring wide;
  if (!WidePath(path, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The layer's invalid handle, spelt out: the system's macro of that name
// hides the layer's constant here.
constexpr SysWin32::HANDLE kNoLayerHandle = -1;

// The layer's handle (a C runtime descriptor) of an open system handle.
SysWin32::HANDLE LayerHandle(::HANDLE file, int mode) {
  if (file == INVALID_HANDLE_VALUE) return kNoLayerHandle;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), mode | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return kNoLayerHandle;
  }
  return fd;
}

struct FileIdentity {
  ::DWORD volume;
  ::DWORD indexHigh;
  ::DWORD indexLow;
};

bool IdentityOf(::HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The identity of the file a path names, through a handle that asks for no
// access (so that no share mode of another opener keeps it out).
bool IdentityOfPath(const char* path, FileIdentity& identity) {
  ::HANDLE file = OpenSystemHandle(path, 0);
  const bool known = IdentityOf(file, identity);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return known;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

}  // namespace

const char* PlatformProgramName() { return "Revert"; }

const char* PlatformBannerWordSize() { return "WIN32"; }

int PrepareProcess(bool raisePrivileges) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT |
               SEM_NOOPENFILEERRORBOX);
  if (!raisePrivileges || RaiseEnginePrivileges()) return 0;
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1983, "upgradePrivileges failed.\n");
  return kExitPrivileges;
}

bool LocalTimeNow(struct tm* local, int* milliseconds) {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) return false;
  const std::time_t seconds = now.tv_sec;
  if (localtime_s(local, &seconds) != 0) return false;
  *milliseconds = static_cast<int>(now.tv_usec / 1000);
  return true;
}

PathKind KindOfPath(const char* path) {
  std::wstring wide;
  if (!WidePath(path, wide)) return PathKind::kMissing;
  const ::DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kOther
                                                      : PathKind::kFileOrDevice;
}

SysWin32::HANDLE OpenContainerFile(const char* path) {
  return LayerHandle(OpenSystemHandle(path, GENERIC_READ), _O_RDONLY);
}

SysWin32::HANDLE OpenTargetFile(const char* path) {
  return LayerHandle(OpenSystemHandle(path, GENERIC_WRITE), 0);
}

bool IsSameFile(SysWin32::HANDLE file, const char* path) {
  if (file < 0 || path == nullptr) return false;
  FileIdentity open, named;
  return IdentityOf(reinterpret_cast<::HANDLE>(_get_osfhandle(file)), open) &&
         IdentityOfPath(path, named) && SameIdentity(open, named);
}

bool IsSamePathFile(const char* first, const char* second) {
  FileIdentity a, b;
  return IdentityOfPath(first, a) && IdentityOfPath(second, b) && SameIdentity(a, b);
}

bool IsDiskFullError(int error) { return error == ERROR_DISK_FULL; }

void InstallSignalHandlers() {
  // The C runtime knows no signal 1: that installation fails and changes
  // nothing.
  for (int signalNumber : {SIGINT, SIGTERM, SIGTERM, 1, SIGTERM})
    std::signal(signalNumber, SignalHandler);
}

void SignalHandler(int signalNumber) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1975, "In SignalHandler() (signal=%d).\n", signalNumber);
  if (signalNumber == 1 || b1stime == 0) return;
  b1stime = 0;
  std::fputs("In b1stime!!!\n", stdout);
  std::fflush(stdout);
  // The report and the log are flushed after every write.
  _exit(kExitUsage);
}
