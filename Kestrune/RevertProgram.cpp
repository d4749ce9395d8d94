#include "Kestrune/RevertProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Utils/PrintLog.h"
#include "SysUtils/ProductName4Log.h"
#include "FileSystem/RevertRequest.h"
#include "Kestrune/RevertServerConnection.h"
#include "Utils/SysLog.h"

char gsInputFile[kPathBufferSize];
char gsOutputFile[kPathBufferSize];
char gsReportFile[kPathBufferSize];
char gsConfigFile[kPathBufferSize];
int gbIsFileCompressed = 0;
int gbNotUpgradePrivileges = 0;
bool print_report = true;
std::FILE* fReportFile = nullptr;
char CompressFilename[kPathBufferSize];
int CompressFilenameLen = 0;
char UnCompressFilename[kPathBufferSize];
int UnCompressFilenameLen = 0;
HANDLE ghWrite = INVALID_HANDLE_VALUE;
int gWriteError = 0;
i64 FileReadPos = 0;
u32 FileReadLen = 0;

namespace {

constexpr const char* kOptionString = "i:o:f:S:t:T:w:W:cpPsHI:AVvh?b:g:F:M:r:a:";
constexpr const char* kLogName = "Revert.log";
// Largest report text; longer text is cut.
constexpr size_t kMaxReportText = 1023;

// Cleared by the first signal that ends the program.
volatile std::sig_atomic_t b1stime = 1;
// What the signal handler needs, found once at start-up: the log's open
// descriptor (sharing the log's file position, so the line lands where the
// log goes on) and the local time's distance from UTC.
int gSignalLogFd = -1;
long gSignalUtcOffset = 0;

void CopyArgument(char* buffer, const char* value) {
  std::snprintf(buffer, kPathBufferSize, "%s", value != nullptr ? value : "");
}

const char* ProgramName() {
  static char name[kPathBufferSize];
  ProductName4Log(name, sizeof name);
  return name;
}

void CloseReportFile() {
  if (gsReportFile[0] != '\0' && fReportFile != nullptr && fReportFile != stdout) {
    std::fclose(fReportFile);
    fReportFile = stdout;
  }
}

// Ends the program after a transfer-file problem.
[[noreturn]] void TransferFileProblem(std::FILE* file) {
  if (file != nullptr) std::fclose(file);
  print_report_file("Read config File (%s) problem. Check log file '/var/log/%s'\n",
                    gsConfigFile, kLogName);
  std::exit(kExitTransferFile);
}

enum class LineRead { kOk, kEnd, kTooLong };

// One line of the transfer file into a path buffer, its line end removed. A
// line that does not fit the buffer with its line end is refused rather than
// split: its rest would otherwise be taken as the next path.
LineRead ReadTransferLine(std::FILE* file, char* buffer) {
  if (std::fgets(buffer, kPathBufferSize, file) == nullptr) {
    buffer[0] = '\0';
    return LineRead::kEnd;
  }
  size_t len = std::strlen(buffer);
  if (len == static_cast<size_t>(kPathBufferSize) - 1 && buffer[len - 1] != '\n') {
    const int next = std::fgetc(file);
    if (next != EOF) {
      buffer[0] = '\0';
      return LineRead::kTooLong;
    }
  }
  for (int i = 0; i < 2 && len > 0; ++i) {
    if (buffer[len - 1] == '\r' || buffer[len - 1] == '\n') buffer[--len] = '\0';
  }
  return LineRead::kOk;
}

void ReadTransferFile() {
  print_report_file("Check config file \"%s\":\n", gsConfigFile);
  struct stat st;
  if (stat(gsConfigFile, &st) != 0) {
    const int error = errno;
    print_report_file("stat of configuration file \"%s\" failed (error=%d).\n", gsConfigFile,
                      error);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1984, "Config File \"%s\" Not Opened.\n", gsConfigFile);
    TransferFileProblem(nullptr);
  }
  std::FILE* file = std::fopen(gsConfigFile, "r+");
  if (file == nullptr) {
    const int error = errno;
    print_report_file("fopen of configuration file \"%s\" failed (error=%d).\n", gsConfigFile,
                      error);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1984, "Config File \"%s\" Not Opened.\n", gsConfigFile);
    TransferFileProblem(nullptr);
  }
  print_report_file("Read config file \"%s\":\n", gsConfigFile);
  if (ReadTransferLine(file, gsInputFile) != LineRead::kOk) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 5014, "Read input file name from config file (%s) failed\n",
                   gsConfigFile);
    TransferFileProblem(file);
  }
  print_report_file("\tinput file \"%s\"\n", gsInputFile);
  if (ReadTransferLine(file, gsOutputFile) != LineRead::kOk) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 5014, "Read output file name from config file (%s) failed\n",
                   gsConfigFile);
    TransferFileProblem(file);
  }
  print_report_file("\toutput file \"%s\"\n", gsOutputFile);
  std::fclose(file);
  gsConfigFile[0] = '\0';
}

[[noreturn]] void UsageExit() {
  PrintUsage();
  std::exit(kExitUsage);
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
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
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

}  // namespace

void print_report_file(const char* format, ...) {
  char text[kMaxReportText + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (!print_report) return;
  std::FILE* stream = fReportFile != nullptr ? fReportFile : stdout;
  std::fputs(text, stream);
  std::fflush(stream);
  LogPrint(text);
}

void PrintUsage() {
  print_report_file("Usage: %s <options>\n", ProgramName());
  print_report_file(
      "\toptions:\n\t\t-i <input file>\t\tSource (Compressed) file\n\t\t-o <output "
      "file>\tDestination (DeCompressed) file\n\t\t-f <config file>\tConfiguration "
      "file\n\t\t-r <report file>\tReport file\n\t\t-c\t\t\tPrint if the file is "
      "compressed\n\t\t-P\t\t\tDon't upgrade process privileges\n\t\t-v\t\t\tVersion\n\t\t-h\t\t\t"
      "Help\n");
}

void PrintVersionBanner() {
  print_report_file(
      "%s - Varnholt Zephyrine Appliance data recovery utility\n%s version build-%s (%s: "
      "Build-%s)\nBuild define: %s\n",
      ProgramName(), "32 bit", "3900", "Vobrisk", "41036", "none");
}

void PrintProcessTime(const char* what) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  const std::time_t seconds = now.tv_sec;
  struct tm local;
  char text[64] = "";
  if (localtime_r(&seconds, &local) != nullptr)
    std::strftime(text, sizeof text, "%a %d %b %Y %H:%M:%S", &local);
  print_report_file("%s Revert utility process at %s,%03i\n", what, text,
                    static_cast<int>(now.tv_usec / 1000));
}

namespace {

// The paths of -i, -o and -f as the first pass saw them.
char gsFirstPassPaths[3][kPathBufferSize];

bool SameIdentity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool ReportFileIsAnotherArgument() {
  struct stat report;
  if (gsReportFile[0] == '\0' || stat(gsReportFile, &report) != 0) return false;
  for (const char* path : gsFirstPassPaths) {
    struct stat other;
    if (path[0] != '\0' && stat(path, &other) == 0 && SameIdentity(report, other)) return true;
  }
  return false;
}

bool IsSameFile(int fd, const char* path) {
  struct stat open, named;
  return fd >= 0 && path != nullptr && fstat(fd, &open) == 0 && stat(path, &named) == 0 &&
         SameIdentity(open, named);
}

void ReadArgs(int argc, char** argv, bool allOptions) {
  print_report_file("Command line arguments:\n");
  int c;
  while ((c = getopt(argc, argv, kOptionString)) != -1) {
    if (!allOptions) {
      if (c == 'r') {
        CopyArgument(gsReportFile, optarg);
        print_report_file("\treport file \"%s\"\n", gsReportFile);
      } else if (c == 'i' || c == 'o' || c == 'f') {
        CopyArgument(gsFirstPassPaths[c == 'i' ? 0 : c == 'o' ? 1 : 2], optarg);
      }
      continue;
    }
    switch (c) {
      case 'i':
        CopyArgument(gsInputFile, optarg);
        print_report_file("\tinput file \"%s\"\n", gsInputFile);
        break;
      case 'o':
        CopyArgument(gsOutputFile, optarg);
        print_report_file("\toutput file \"%s\"\n", gsOutputFile);
        break;
      case 'f':
        CopyArgument(gsConfigFile, optarg);
        print_report_file("\tconfig file \"%s\"\n", gsConfigFile);
        break;
      case 'r':
        CopyArgument(gsReportFile, optarg);
        print_report_file("\treport file \"%s\"\n", gsReportFile);
        break;
      case 'c':
        gbIsFileCompressed = 1;
        print_report_file("\tprint is file compressed only\n");
        break;
      case 'P':
        gbNotUpgradePrivileges = 1;
        print_report_file("\tdo not upgrade privileges\n");
        break;
      case 'v':
        PrintVersionBanner();
        std::exit(kExitNotCompressedOrVersion);
      default:
        print_report = true;
        print_report_file("Unsupported command line parameter '-%c'\n", c);
        UsageExit();
    }
  }
  if (!allOptions) return;
  if (gsConfigFile[0] != '\0') {
    if (gsInputFile[0] != '\0' || gsOutputFile[0] != '\0') {
      print_report_file("Configuration file and input/output files defined together\n");
      UsageExit();
    }
    ReadTransferFile();
  }
  if (gsInputFile[0] == '\0') {
    print_report_file("Input filename not defined\n");
    UsageExit();
  }
  if (gbIsFileCompressed != 0 || gsOutputFile[0] != '\0') return;
  print_report_file("Output file not defined for revert operation or info operation missed\n");
  UsageExit();
}

void CleanResources(RevertServerConnection* connection, RevertRequest* request) {
  if (connection != nullptr && request != nullptr) {
    if (FInstance* instance = request->finst; instance != nullptr) {
      // The segment goes before the close.
      if (CompressFile* file = instance->m_pFile; file != nullptr && file->segment != nullptr)
        file->ReleaseSegment(file->segment);
      request->AddRef();
      // 0: the close was not started and will not release the reference.
      if (connection->CloseFile(request, request->InputHandle) == 0) request->Release();
    }
  }
  delete connection;
  if (request != nullptr) request->Release();
  PrintProcessTime("Finish");
  CloseReportFile();
}

void PrintFileProgress(i64, i64) {}

void PrintFileHeader4Oracle(const RevertRequest* request) {
  const CompressFile* file =
      request != nullptr && request->finst != nullptr ? request->finst->m_pFile : nullptr;
  if (file == nullptr) return;
  print_report_file("FileInfo:\n");
  print_report_file("\tDiskFileSize: %lld\n", static_cast<long long>(file->DiskFileSize));
  print_report_file("\tFileBlockSize: %u\n", file->header.FileBlockSize());
  print_report_file("\tOrigFileSize (actual): %lld\n",
                    static_cast<long long>(file->header.FileSize()));
  std::fflush(fReportFile != nullptr ? fReportFile : stdout);
}

int ConvertUTF8ToUnicode(const char* text, char* out) {
  std::mbstate_t state{};
  size_t units = 0;
  const char* p = text;
  size_t left = std::strlen(text);
  while (left > 0) {
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, p, left, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return -1;
    if (used == 0) break;
    const u16 unit = static_cast<u16>(wide);
    std::memcpy(out + units * 2, &unit, 2);
    ++units;
    p += used;
    left -= used;
  }
  const u16 terminator = 0;
  std::memcpy(out + units * 2, &terminator, 2);
  return static_cast<int>(units * 2);
}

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
  for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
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
