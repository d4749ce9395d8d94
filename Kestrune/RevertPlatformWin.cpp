// The Windows steps of the revert program (RevertPlatform.h), over Win32 and
// the C runtime. The handles it gives out are the system layer's: the C
// runtime's descriptor of the Win32 handle, so the target's descriptor is the
// one the layer's writes go through.
#include "Kestrune/RevertPlatform.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// ERROR_NO_SUCH_DEVICE, which the compiler's headers lack.
constexpr ::DWORD kNoSuchDevice = 433;

// The longest path the program opens, in UTF-16 units without the terminator.
constexpr int kMaxPathUnits = 259;

// The path as UTF-16, whole or not at all: false (with the reason in
// GetLastError) for text that is not valid UTF-8 or longer than the limit.
// Text in the system's code page converts as the C runtime converts it for
// fopen, so that both name the same file.
bool WidePath(const char* path, PathText text, std::wstring& wide) {
  const ::UINT codePage = text == PathText::kUtf8 ? CP_UTF8 : CP_ACP;
  const ::DWORD flags = text == PathText::kUtf8 ? MB_ERR_INVALID_CHARS : 0;
  const int units = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
  if (units <= 0) return false;  // ERROR_NO_UNICODE_TRANSLATION
  if (units - 1 > kMaxPathUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  wide.assign(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(codePage, flags, path, -1, wide.data(), units);
  wide.resize(static_cast<size_t>(units - 1));
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True for a path in the device namespace: "\\.\" and "\\?\" (either slash)
// reach devices and volumes by name, "\??\" is the system's own namespace.
// Refusing them all costs nothing: with paths limited to 259 units a plain
// file is always reachable without such a prefix.
bool InDeviceNamespace(const char* path) {
  if (std::strlen(path) < 4 || !IsSeparator(path[3])) return false;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) return path[2] == '.' || path[2] == '?';
  return IsSeparator(path[0]) && path[1] == '?' && path[2] == '?';
}

// The system's handle of an existing file, opened with backup semantics (so
// that the raised privileges let it past the file's access list), reading and
// writing shared; INVALID_HANDLE_VALUE on failure.
::HANDLE OpenSystemHandle(const char* path, PathText text, ::DWORD access) {
  std::wstring wide;
  if (!WidePath(path, text, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What an open handle is. A character device (NUL, a console, a serial
// port) is taken as a character device is on Linux. On a disk only what
// answers as a file that is neither a directory nor a device: a volume or a
// disk opened whole has no file information (under wine a block device
// neither). A pipe or anything else is refused.
PathKind KindOfHandle(::HANDLE file) {
  switch (GetFileType(file)) {
    case FILE_TYPE_CHAR:
      return PathKind::kFileOrDevice;
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (!GetFileInformationByHandle(file, &info)) return PathKind::kOther;
      const ::DWORD notFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
      return (info.dwFileAttributes & notFile) != 0 ? PathKind::kOther : PathKind::kFileOrDevice;
    }
    default:
      return PathKind::kOther;
  }
}

// The program's path opened with `access`, if it is a regular file or a
// character device; INVALID_HANDLE_VALUE otherwise (ERROR_BAD_FILE_TYPE when
// it opened as something else).
::HANDLE OpenFileOrDevice(const char* path, ::DWORD access) {
  if (InDeviceNamespace(path)) {
    SetLastError(ERROR_BAD_FILE_TYPE);
    return INVALID_HANDLE_VALUE;
  }
  ::HANDLE file = OpenSystemHandle(path, PathText::kUtf8, access);
  if (file == INVALID_HANDLE_VALUE || KindOfHandle(file) == PathKind::kFileOrDevice) return file;
  CloseHandle(file);
  SetLastError(ERROR_BAD_FILE_TYPE);
  return INVALID_HANDLE_VALUE;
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
bool IdentityOfPath(const char* path, PathText text, FileIdentity& identity) {
  ::HANDLE file = OpenSystemHandle(path, text, 0);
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
  if (InDeviceNamespace(path)) return PathKind::kOther;
  // A handle without access reads nothing and waits for no writer of a FIFO.
  ::HANDLE file = OpenSystemHandle(path, PathText::kUtf8, 0);
  if (file == INVALID_HANDLE_VALUE)
    // The name is there, but neither a file nor a device driver answers it.
    return GetLastError() == kNoSuchDevice ? PathKind::kOther : PathKind::kMissing;
  const PathKind kind = KindOfHandle(file);
  CloseHandle(file);
  return kind;
}

SysWin32::HANDLE OpenContainerFile(const char* path) {
  return LayerHandle(OpenFileOrDevice(path, GENERIC_READ), _O_RDONLY);
}

SysWin32::HANDLE OpenTargetFile(const char* path) {
  return LayerHandle(OpenFileOrDevice(path, GENERIC_WRITE), 0);
}

bool IsSameFile(SysWin32::HANDLE file, const char* path, PathText text) {
  if (file < 0 || path == nullptr) return false;
  FileIdentity open, named;
  return IdentityOf(reinterpret_cast<::HANDLE>(_get_osfhandle(file)), open) &&
         IdentityOfPath(path, text, named) && SameIdentity(open, named);
}

bool IsSamePathFile(const char* first, PathText firstText, const char* second,
                    PathText secondText) {
  FileIdentity a, b;
  return IdentityOfPath(first, firstText, a) && IdentityOfPath(second, secondText, b) &&
         SameIdentity(a, b);
}

bool IsDiskFullError(int error) { return error == ERROR_DISK_FULL; }

int WriteFaultError() { return ERROR_WRITE_FAULT; }

void KeepLastError(int error) { SetLastError(static_cast<::DWORD>(error)); }

int LastFileCallError() {
  // The C runtime keeps the system's code of its failed call beside errno.
  if (_doserrno != 0) return static_cast<int>(_doserrno);
  const ::DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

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
