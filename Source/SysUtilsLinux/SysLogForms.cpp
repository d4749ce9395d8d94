#include "SysUtils/SysLogForms.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "Utils/PrintLog.h"

const char* const kSysBuildModePieces[3] = {" (", "r", ")"};
// Format mode: records carry their point and arguments.
const int kSysTraceModeUnmapped = 1;

bool SysCtime(std::time_t time, char (&out)[32]) {
  out[0] = '\0';
  return ctime_r(&time, out) != nullptr;
}

bool SysLogDirectory(std::string& dir) {
  const char* env = std::getenv("VOBRISK_TEMP");
  if (env && *env) {
    dir = env;  // used verbatim: the value carries its own final separator
    return true;
  }
  dir = "/var/log/";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return mkdir(dir.c_str(), 0777) == 0;
  return S_ISDIR(st.st_mode);
}

std::string SysLogHistoryPath(const std::string& dir, const char* name) { return dir + "_" + name; }

void SysLogStartLine(char* out, std::size_t size, const char* started, int part) {
  std::snprintf(out, size, "--- Started at %s --- (%d)\n", started, part);
}

void SysLogVersionBuildMode(char* out, int size) { GetBuildMode(out, size); }

int SysLogMessageHeader(char* out, std::size_t size, int number, const char* group,
                        const char* level) {
  if (number != 0) return std::snprintf(out, size, "QVR-%04d (%s) %s: ", number, group, level);
  return std::snprintf(out, size, "(%s) %s: ", group, level);
}

// Engines started together write one log. The file is opened for appending and
// every text is one write, so their lines interleave whole; each write holds the
// file shared, and the start-up's copy into the history and the emptying after
// it hold it exclusively, so that no line written meanwhile falls between the two
// and is lost.
void SysHoldLogFile(std::FILE* file, SysLogFileHold hold) {
  if (file == nullptr) return;
  const int operation = hold == SysLogFileHold::Shared      ? LOCK_SH
                        : hold == SysLogFileHold::Exclusive ? LOCK_EX
                                                            : LOCK_UN;
  while (flock(fileno(file), operation) != 0 && errno == EINTR) {
  }
}

bool SysTruncateFile(std::FILE* file) { return ftruncate(fileno(file), 0) == 0; }

void SysLoggerOpen(const char* ident, int options, int facility) {
  openlog(ident, options, facility);
}

void SysLoggerClose() { closelog(); }

void SysLoggerError(int facility, const char* text) { syslog(facility | LOG_ERR, "%s", text); }

const char* SysErrorText(int code, char* buffer, std::size_t size) {
  std::snprintf(buffer, size, "%s", std::strerror(code));
  return buffer;
}
