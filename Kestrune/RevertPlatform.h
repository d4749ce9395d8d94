// RevertPlatform: the steps of the revert program that differ between the
// Linux build (Kestrune, RevertPlatformLinux.cpp) and the Windows build
// (kestrunw, RevertPlatformWin.cpp); CMake compiles one of the two. Everything
// else of the program is one source for both.
//
// Paths are the program's UTF-8 bytes on both builds; the Windows body converts
// them to UTF-16 at each open and refuses a path that does not convert whole
// (invalid UTF-8, or more than 259 UTF-16 units), since a cut path could name
// another existing file. The paths the C runtime opens itself (the report, the
// transfer file, the log) are in the system's code page on Windows, and are
// compared with the others in it (PathText). Handles are the system layer's (SysWin32, named in
// full so that the Windows body can include the system's own beside it). Error
// numbers are what the system layer's GetLastError answers: C error numbers on
// Linux, Win32 codes on Windows.
#pragma once

#include <ctime>

#include "SysUtils/SysTypes.h"
#include "SysUtils/Win32Api.h"

// The name in the banner and the usage text: the name under which the program
// was started on Linux, "Revert" on Windows.
const char* PlatformProgramName();
// The banner's second argument: "32 bit" on Linux, "WIN32" on Windows.
const char* PlatformBannerWordSize();

// The process's set-up after the second argument pass. Windows turns the
// system's error boxes off and, when `raisePrivileges` (no -P), raises the
// privileges; when that fails it logs 1983 and answers kExitPrivileges.
// Otherwise 0.
int PrepareProcess(bool raisePrivileges);

// The local time now into `local` and its milliseconds; false when the clock
// or the conversion failed (`local` is then untouched).
bool LocalTimeNow(struct tm* local, int* milliseconds);

// What an existing path is. kMissing also for a path that cannot be examined.
// On Windows a path in the device namespace ("\\.\", "\\?\" or "\??\",
// with either slash) is kOther, and so is a name that opens as no file or
// device (a pipe, a volume or disk opened whole, under wine a socket or a
// device node without a driver); "NUL" and other character devices count as
// devices, as on Linux.
enum class PathKind {
  kMissing,       // nothing there, or not examinable
  kFileOrDevice,  // a regular file or a character device
  kOther,         // a directory, FIFO, socket or block device: never opened
};
PathKind KindOfPath(const char* path);

// The container opened for reading, reading and writing shared, the file
// required to exist; INVALID_HANDLE_VALUE with the error in GetLastError.
// Windows closes again what opened as anything but a regular file or a
// character device (ERROR_BAD_FILE_TYPE), so nothing is read or written
// through a handle that KindOfPath would have refused.
SysWin32::HANDLE OpenContainerFile(const char* path);
// The target opened for writing the same way: neither created nor truncated.
SysWin32::HANDLE OpenTargetFile(const char* path);

// The text of a path: the program's UTF-8 (-i, -o and the transfer file's
// lines), or the system's code page, in which the C runtime's fopen takes it
// (-r, -f, and the log's paths, made from TEMP). One and the same on Linux.
enum class PathText { kUtf8, kSystem };

// True when the open handle and the path name the same existing file (the same
// device and inode on Linux, the same volume serial number and file index on
// Windows): links and other spellings of one file are the same file.
bool IsSameFile(SysWin32::HANDLE file, const char* path, PathText text);
// True when both paths name the same existing file.
bool IsSamePathFile(const char* first, PathText firstText, const char* second, PathText secondText);

// True for the error number of a write into a full device (28 on Linux,
// ERROR_DISK_FULL 112 on Windows).
bool IsDiskFullError(int error);
// The number of a write that failed without one of its own: EIO on Linux,
// ERROR_WRITE_FAULT on Windows.
int WriteFaultError();
// Makes `error` what GetLastError answers next (errno on Linux, the thread's
// last error on Windows): a failure's number restored after it was logged,
// since logging makes system calls of its own.
void KeepLastError(int error);
// The error number of the C runtime file call (fopen, stat) that has just
// failed: errno on Linux, the Win32 code on Windows (the runtime's _doserrno).
int LastFileCallError();

// Installs SignalHandler: Linux for SIGINT, SIGTERM, SIGQUIT and SIGHUP, after
// the log is open (the handler writes its line straight into the log's open
// file with async-signal-safe calls only); Windows for the signals 2, 15, 15,
// 1 and 15, where the C runtime has no signal 1 and that installation fails.
void InstallSignalHandlers();
// Logs message 1975; every signal but SIGHUP (1) ends the process with 1 the
// first time ("In b1stime!!!" on standard output).
void SignalHandler(int signalNumber);
