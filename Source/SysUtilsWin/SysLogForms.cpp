/*
 * Supplies the Windows forms of the log's paths, header texts, file locks and error messages. The
 * directory from SysLogDirectory() ends in a separator, which SysLogHistoryPath() needs because it
 * only concatenates. The system-logger calls do nothing.
 */
#include "SysUtils/SysLogForms.h"

#include <cstdlib>
#include <cstring>

#include <io.h>

#include "SysUtils/Win32Api.h"

#include <windows.h>

#undef FormatMessage

// The tracer's header carries an empty build-mode text.
const char* const kSysBuildModePieces[3] = {"", "", ""};
// Text mode.
const int kSysTraceModeUnmapped = 0;

bool SysCtime(std::time_t time, char (&out)[32]) {
  out[0] = '\0';
  return ctime_s(out, sizeof out, &time) == 0;
}

bool SysLogDirectory(std::string& dir) {
  const char* temp = std::getenv("TEMP");
  // With TEMP unset the result is a lone backslash, the root of the current drive.
  dir = std::string(temp ? temp : "") + "\\";
  return true;
}

std::string SysLogHistoryPath(const std::string& dir, const char* name) {
  return dir + name + ".bak";
}

void SysLogStartLine(char* out, std::size_t size, const char* started, int) {
  std::snprintf(out, size, "--- Started at %s ---\n", started);
}

void SysLogVersionBuildMode(char* out, int size) {
  if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", "(Release)");
}

int SysLogMessageHeader(char* out, std::size_t size, int, const char* group, const char* level) {
  // The level comes first: group "Net" and level "Error" give "(Error) Net: ". The result is the
  // full length, even if the text was cut.
  return std::snprintf(out, size, "(%s) %s: ", level, group);
}

// A shared lock on Windows keeps its holder from writing, so every hold is the
// exclusive lock of the whole file.
void SysHoldLogFile(std::FILE* file, SysLogFileHold hold) {
  if (file == nullptr) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return;
  // Zero offsets and the largest length cover the whole file, including text appended later.
  // Unlocking must name the same range as locking.
  OVERLAPPED whole{};
  if (hold == SysLogFileHold::Unlock) {
    UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
  } else {
    // Waits until the lock is granted, as no flag asks for an immediate failure.
    LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  }
}

bool SysTruncateFile(std::FILE* file) {
  // Text still buffered would otherwise be written after the file was emptied.
  std::fflush(file);
  return _chsize_s(_fileno(file), 0) == 0;
}

// There is no system logger on Windows.
void SysLoggerOpen(const char*, int, int) {}
void SysLoggerClose() {}
void SysLoggerError(int, const char*) {}

const char* SysErrorText(int code, char* buffer, std::size_t size) {
  SysWin32::FormatMessage(0, nullptr, static_cast<SysWin32::DWORD>(code), 0, buffer,
                          static_cast<SysWin32::DWORD>(size), nullptr);
  return buffer;
}
