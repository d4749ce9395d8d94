// RevertPlatform: the steps of the revert program that differ between the
// Linux build (Kestrune, RevertPlatformLinux.cpp) and the Windows build
// (kestrunw, RevertPlatformWin.cpp); CMake compiles one of the two. Everything
// else of the program is one source for both.
//
// Paths are the program's UTF-8 bytes on both builds; the Windows body converts
// them to UTF-16 at each open and refuses a path that does not convert whole
// (invalid UTF-8, or more than 259 UTF-16 units), since a cut path could name
// another existing file. Handles are the system layer's (SysWin32, named in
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
enum class PathKind {
  kMissing,       // nothing there, or not examinable
  kFileOrDevice,  // a regular file or a character device
  kOther,         // a directory, FIFO, socket or block device: never opened
};
PathKind KindOfPath(const char* path);

// The container opened for reading, reading and writing shared, the file
// required to exist; INVALID_HANDLE_VALUE with the error in GetLastError.
SysWin32::HANDLE OpenContainerFile(const char* path);
// The target opened for writing the same way: neither created nor truncated.
SysWin32::HANDLE OpenTargetFile(const char* path);

// True when the open handle and the path name the same existing file (the same
// device and inode on Linux, the same volume serial number and file index on
// Windows): links and other spellings of one file are the same file.
bool IsSameFile(SysWin32::HANDLE file, const char* path);
// True when both paths name the same existing file.
bool IsSamePathFile(const char* first, const char* second);

// True for the error number of a write into a full device (28 on Linux,
// ERROR_DISK_FULL 112 on Windows).
bool IsDiskFullError(int error);

// Installs SignalHandler: Linux for SIGINT, SIGTERM, SIGQUIT and SIGHUP, after
// the log is open (the handler writes its line straight into the log's open
// file with async-signal-safe calls only); Windows for the signals 2, 15, 15,
// 1 and 15, where the C runtime has no signal 1 and that installation fails.
void InstallSignalHandlers();
// Logs message 1975; every signal but SIGHUP (1) ends the process with 1 the
// first time ("In b1stime!!!" on standard output).
void SignalHandler(int signalNumber);
