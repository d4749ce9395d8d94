// SysLogForms: what the engine's text log, message logger and sequence tracer do
// differently on each platform, as functions of the system layer, so that the
// log and tracer code itself is one for both.
//
// Linux: the log directory is VOBRISK_TEMP verbatim or /var/log/ (created when
// missing), the history file D + "_" + name, a message header
// "QVR-%04d (%s) %s: " (group, then level; without number "(%s) %s: "), the first
// header line carries the part number, the version line the build mode " (r)",
// the system logger is syslog, error texts are strerror's, the log file is held
// shared for each write and exclusively for the start-up's copy.
// Windows: the log directory is TEMP + "\\", the history file the log's path +
// ".bak", a message header "(%s) %s: " with the level word first and the group
// second and no number, the first header line has no part number, the version
// line says "(Release)", the tracer's build-mode text is empty and its mode
// defaults to 0 (text) when nothing is mapped; there is no system logger; error
// texts are the system's for Win32 codes; every hold of the log file is an
// exclusive lock (a shared lock would keep the holder from writing).
//
// Texts handed in are only read during the call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

#include "SysUtils/SysTypes.h"

// The local time as ctime gives it ("Www Mmm dd hh:mm:ss yyyy\n", 25 characters)
// into out; false when the time cannot be converted (out is then empty).
bool SysCtime(std::time_t time, char (&out)[32]);

// The text log's directory, with its final separator, into dir; false when there
// is none usable, and the log then stays off.
bool SysLogDirectory(std::string& dir);
// The path of the history file of the log `name` in directory `dir`.
std::string SysLogHistoryPath(const std::string& dir, const char* name);
// The first header line ("--- Started at <started> --- ...\n") into out.
void SysLogStartLine(char* out, std::size_t size, const char* started, int part);
// The build-mode text of the log's version line into out (at most size bytes).
void SysLogVersionBuildMode(char* out, int size);
// The pieces that GetBuildMode joins into the build-mode text of the tracer's
// header and of PrintVersion.
extern const char* const kSysBuildModePieces[3];
// A message's header into out (at most size bytes); snprintf's result.
int SysLogMessageHeader(char* out, std::size_t size, int number, const char* group,
                        const char* level);

// How the log file is held around a write (Shared), around the start-up's copy
// into the history (Exclusive), and let go (Unlock). A null file is ignored.
enum class SysLogFileHold { Shared, Exclusive, Unlock };
void SysHoldLogFile(std::FILE* file, SysLogFileHold hold);
// Empties the open file; false on failure.
bool SysTruncateFile(std::FILE* file);

// The system logger: open (ident, options, facility), close, and one error text.
void SysLoggerOpen(const char* ident, int options, int facility);
void SysLoggerClose();
void SysLoggerError(int facility, const char* text);

// The system's text for an error number of this platform (errno on Linux, a
// Win32 code on Windows), written into buffer; returns buffer.
const char* SysErrorText(int code, char* buffer, std::size_t size);

// The tracer's mode when no area is mapped yet.
extern const int kSysTraceModeUnmapped;
