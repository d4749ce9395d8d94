#include "Utils/PrintLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <filesystem>

#include "SysUtils/ProductName4Log.h"
#include "SysUtils/SysLockGuard.h"
#include "SysUtils/SysLogForms.h"
#include "SysUtils/Win32File.h"

namespace {

// Module state of the text log. Read and written without a lock, as the
// engine logs from one thread; each single write is still atomic.
int bLogInitialized = 0;
int LogFileLinesCounter = 0;
int b1stLogFileSaved = 0;
std::time_t StartUpTime = 0;
int LogPartNo = 0;

// The time stamp of the message being written: it goes out with the
// message's text, in one write.
char gPendingStamp[32] = "";

// Counted writes a file takes before the next one restarts it.
constexpr int kMaxCountedWrites = 100000;
// History files beyond this size are emptied before the old log is appended.
constexpr long kMaxHistoryBytes = 65536;

// Engines started together write one log: the file is opened for appending and
// every text is one write, held as the system layer says (SysHoldLogFile). Files
// are opened binary, so lines end with a line feed on every platform.

// Appends the old log to the history file, line by line. A last line without a
// newline is left out; a line of 1023 characters or more is cut and ends the copy.
void SaveOldLog(const std::string& logName, const std::string& historyName) {
  std::FILE* history = std::fopen(historyName.c_str(), "ab");
  if (!history) return;
  std::error_code error;
  const std::uintmax_t historyBytes = std::filesystem::file_size(historyName, error);
  if (!error && historyBytes > static_cast<std::uintmax_t>(kMaxHistoryBytes)) {
    std::fclose(history);
    history = std::fopen(historyName.c_str(), "wb");
    if (!history) return;
  }
  std::FILE* old = std::fopen(logName.c_str(), "rb");
  if (old) {
    char line[1024];
    while (std::fgets(line, sizeof line, old)) {
      size_t len = std::strlen(line);
      bool complete = len > 0 && line[len - 1] == '\n';
      if (!complete && len < sizeof line - 1) break;  // last line without a newline
      if (complete) line[len - 1] = '\0';
      std::fputs(line, history);
      std::fputc('\n', history);
      std::fflush(history);
      if (!complete) break;  // an over-long line ends the copy
    }
    std::fclose(old);
  }
  std::fclose(history);
}

}  // namespace

CPrintLog::CPrintLog() : m_pFile(nullptr) {
  m_FileName[0] = '\0';
  m_HistoryName[0] = '\0';
}

CPrintLog::~CPrintLog() = default;

bool CPrintLog::Construct(const std::string& logName, const std::string& historyName) {
  if (m_pFile) {  // a second start in one process
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  m_pFile = std::fopen(logName.c_str(), "ab");
  SysHoldLogFile(m_pFile, SysLogFileHold::Exclusive);
  if (!historyName.empty()) SaveOldLog(logName, historyName);
  bool opened = true;
  if (m_pFile && !SysTruncateFile(m_pFile)) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  SysHoldLogFile(m_pFile, SysLogFileHold::Unlock);
  if (!m_pFile) {
    std::printf("Error: Failed open log file (%s).\n", logName.c_str());
    opened = false;
  }
  std::snprintf(m_FileName, sizeof m_FileName, "%s", logName.c_str());
  std::snprintf(m_HistoryName, sizeof m_HistoryName, "%s", historyName.c_str());
  std::string firstPart = std::string(m_FileName) + ".00";
  std::error_code ignored;
  std::filesystem::remove(firstPart, ignored);
  return opened;
}

void CPrintLog::LogRestart() {
  m_Lock.lock();
  bLogInitialized = 0;
  if (m_pFile) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  std::string part = std::string(m_FileName) + (b1stLogFileSaved ? ".0" : ".00");
  b1stLogFileSaved = 1;
  if (std::rename(m_FileName, part.c_str()) != 0) {
    std::printf("Error: LogRestart() failed (errno=%d).\n", errno);
  }
  // Appended to: another engine may have started the new file already.
  m_pFile = std::fopen(m_FileName, "ab");
  if (!m_pFile) std::printf("Error: Failed open log file (%s).\n", m_FileName);
  LogFileLinesCounter = 0;
  m_Lock.unlock();
  PrintVersion2Log(false);
  m_Lock.lock();
  bLogInitialized = 1;
  m_Lock.unlock();
}

void CPrintLog::flush() {
  CSysLockGuard guard(m_Lock);
  if (m_pFile) std::fflush(m_pFile);
}

CPrintLog& CPrintLog::operator<<(const char* text) {
  CSysLockGuard guard(m_Lock);
  if (!m_pFile || !text) return *this;
  size_t asked = std::strlen(text);
  SysHoldLogFile(m_pFile, SysLogFileHold::Shared);
  size_t written = std::fwrite(text, 1, asked, m_pFile);
  if (written < asked || std::ferror(m_pFile)) {
    std::printf("ERROR: tried to write %d - written %d - %s\n", static_cast<int>(asked),
                static_cast<int>(written), std::strerror(errno));
    std::clearerr(m_pFile);
  }
  std::fflush(m_pFile);
  SysHoldLogFile(m_pFile, SysLogFileHold::Unlock);
  return *this;
}

CPrintLog& CPrintLog::operator<<(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return *this << static_cast<const char*>(text);
}

CPrintLog& CPrintLog::operator<<(const std::string& text) { return *this << text.c_str(); }

int InitLog(const char* name) {
  std::string dir;
  if (!SysLogDirectory(dir)) return false;
  bool opened = PrintLog.Construct(dir + name, SysLogHistoryPath(dir, name));
  PrintVersion2Log(true);
  bLogInitialized = 1;
  return opened;
}

CPrintLog* LogPrint(const char* text) {
  if (!bLogInitialized) return nullptr;
  if (LogFileLinesCounter > kMaxCountedWrites) PrintLog.LogRestart();
  ++LogFileLinesCounter;
  if (gPendingStamp[0] != '\0' && text != nullptr) {
    PrintLog << (std::string(gPendingStamp) + text);
    gPendingStamp[0] = '\0';
  } else {
    PrintLog << text;
  }
  return &PrintLog;
}

CPrintLog* LogPrintf(const char* format, ...) {
  if (!bLogInitialized) return nullptr;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return LogPrint(text);
}

void LogPrintTime() {
  if (!bLogInitialized || LogFileLinesCounter > kMaxCountedWrites) return;
  std::time_t now = std::time(nullptr);
  char text[32];
  if (!SysCtime(now, text)) return;
  // "Www Mmm dd hh:mm:ss yyyy\n": keep the 20 characters after the weekday.
  text[24] = '\0';
  std::snprintf(gPendingStamp, sizeof gPendingStamp, "%s: ", text + 4);
}

void PrintVersion2Log(bool first) {
  if (first) StartUpTime = std::time(nullptr);
  char started[32] = "";
  if (SysCtime(StartUpTime, started)) started[24] = '\0';
  char buildMode[16];
  SysLogVersionBuildMode(buildMode, sizeof buildMode);
  int part = LogPartNo++;
  // One write per line, so that another engine's start never splits one.
  char line[256];
  SysLogStartLine(line, sizeof line, started, part);
  PrintLog << static_cast<const char*>(line);
  std::snprintf(line, sizeof line, "Vobrisk Version %s (Build 41036) \n", buildMode);
  PrintLog << static_cast<const char*>(line);
  PrintLog << "Software Build Made on " __DATE__ ", " __TIME__ "\n";
  char sn[64];
  GetVobriskSN(sn, sizeof sn);
  if (sn[0]) {
    std::snprintf(line, sizeof line, "Vobrisk S/N: %s\n", sn);
    PrintLog << static_cast<const char*>(line);
  }
  PrintLog << "\n";
}

void GetBuildMode(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  for (const char* piece : kSysBuildModePieces) {
    size_t used = std::strlen(buffer);
    if (static_cast<int>(used) >= size - 1) break;
    std::snprintf(buffer + used, size - used, "%s", piece);
  }
}

void PrintVersion(bool withDate) {
  char name[256];
  ProductName4Log(name, sizeof name);
  char buildMode[16];
  GetBuildMode(buildMode, sizeof buildMode);
  std::printf("%s Version %s (Build 41036)\n", name, buildMode);
  if (withDate) std::printf("Software Build Made on %s, %s\n", __DATE__, __TIME__);
}

void ResetPrintLogForTest() {
  bLogInitialized = 0;
  gPendingStamp[0] = '\0';
  LogFileLinesCounter = 0;
  b1stLogFileSaved = 0;
  LogPartNo = 0;
}
