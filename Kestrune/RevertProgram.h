// The revert program's process-wide state and its operations besides main.
//
// The state is written by main and by the server connection's read replies on
// the engine's one thread; the signal handler reads only what it was given at
// start-up. Texts are 520-byte buffers holding at most 519 bytes and a
// terminator. Exit codes are the only result the recovery program reads; the
// report (fReportFile, standard output unless -r names a file) and the engine
// log are for people.
#pragma once

#include <cstdio>

#include "Kestrune/ExitCodes.h"
#include "SysUtils/SysTypes.h"
#include "SysUtils/Win32File.h"

class RevertServerConnection;
class RevertRequest;

// Size of every path buffer of the program.
inline constexpr int kPathBufferSize = 520;
// Size of one read step of the plain file, and the read cache in MiB.
inline constexpr u32 kReadStepSize = 65536;
inline constexpr u32 kReadCacheSizeMB = 40;
// The configuration file the program reads (test builds compile in another).
#ifndef KESTRUNE_CONFIG_FILE
#define KESTRUNE_CONFIG_FILE "/etc/Revert.cfg"
#endif
inline constexpr const char* kConfigFilePath = KESTRUNE_CONFIG_FILE;

extern char gsInputFile[kPathBufferSize];
extern char gsOutputFile[kPathBufferSize];
extern char gsReportFile[kPathBufferSize];
extern char gsConfigFile[kPathBufferSize];
// -c: only tell whether the input is a container.
extern int gbIsFileCompressed;
// -P: do not raise privileges (read by the Windows build only).
extern int gbNotUpgradePrivileges;
// Report lines are written only while it is true.
extern bool print_report;
// The report stream; main sets it to standard output before anything else.
extern std::FILE* fReportFile;
extern char CompressFilename[kPathBufferSize];
extern int CompressFilenameLen;
extern char UnCompressFilename[kPathBufferSize];
extern int UnCompressFilenameLen;
// The target, open for writing during the read loop (INVALID_HANDLE_VALUE: none).
extern HANDLE ghWrite;
// Error number of a failed target write; 0 while every write succeeded.
extern int gWriteError;
// The current read step.
extern i64 FileReadPos;
extern u32 FileReadLen;

// One argument pass: the first (allOptions false) takes only -r, remembers
// the paths of -i, -o and -f and reads the transfer file without a report
// line; the second handles every option, reports the transfer file and checks
// that the paths are there. Ends the process on refusals (1: also a path
// longer than its buffer, message 1954) and transfer-file problems (128).
void ReadArgs(int argc, char** argv, bool allOptions);
// True when the report file given with -r is the same existing file (through
// links) as a path given with -i, -o or -f or named by the transfer file (the
// first pass remembers them): opening the report would then empty the
// container, the target or the transfer file.
bool ReportFileIsAnotherArgument();
// The revert after start-up, main's road from its open on: opens the
// container named by the request through the connection, reports what it is,
// checks its sizes, opens the target (which must be a regular file or a
// character device, and none of the run's other files: 1958, 1981) and reads
// the plain file into it, then cleans up. Takes over the connection and the
// request's reference. Returns the exit code; ends the process where the
// target cannot be opened (124) or the container not be found (130).
int RevertContainer(RevertServerConnection* connection, RevertRequest* request);
// Releases the segment, closes the container through the server endpoint,
// destroys the connection and releases the request (either may be null), then
// prints the "Finish" line and closes a named report file.
void CleanResources(RevertServerConnection* connection, RevertRequest* request);
// One report text (cut at 1,023 bytes) to the report stream and the engine log,
// while print_report is true. The stream is flushed after every text, so a
// process that ends from the signal handler loses nothing of its report.
void print_report_file(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The usage text and the version banner, as report lines.
void PrintUsage();
void PrintVersionBanner();
// "<what> Revert utility process at <local time>,<ms>".
void PrintProcessTime(const char* what);
// Progress hook called before each read step; does nothing.
void PrintFileProgress(i64 pos, i64 plainSize);
// The container's sizes from the request's compressed file, to the report.
void PrintFileHeader4Oracle(const RevertRequest* request);
// Multibyte text of the current locale to UTF-16 (units cut to 16 bits) with a
// 16-bit terminator; the byte count without it, or -1 for invalid text. `out`
// must hold 2 bytes per character of `text` plus 2.
int ConvertUTF8ToUnicode(const char* text, char* out);
