/*
 * Parses the command line in two passes, writes the report and carries one revert from the open
 * container to an exit code. The first ReadArgs pass gathers the paths and may load the transfer
 * file, so that ReportFileIsAnotherArgument can be asked before a report is opened; the second
 * fills the global settings and refuses bad combinations. RevertContainer then opens the container
 * through RevertRoad, answers -c or opens the target, and runs the read steps. The steps share
 * globals: position and length in FileReadPos and FileReadLen, the target in ghWrite, a failed
 * write's number in gWriteError.
 */
#include "Kestrune/RevertProgram.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include <getopt.h>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Utils/PrintLog.h"
#include "FileSystem/RevertRequest.h"
#include "Kestrune/RevertPlatform.h"
#include "Kestrune/RevertRoad.h"
#include "Kestrune/RevertServerConnection.h"
#include "Kestrune/TransferFile.h"
#include "Utils/SysLog.h"
#include "SysUtils/Win32File.h"

// In these path buffers an empty string means "not given": static storage starts zeroed, and the
// checks below look at the first byte alone.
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
// The name OpenTarget opens. When it is empty, RevertContainer skips the target and goes straight
// to the read steps.
char UnCompressFilename[kPathBufferSize];
int UnCompressFilenameLen = 0;
// Valid from a successful OpenTarget until CloseTarget; a refused target puts it back to invalid.
HANDLE ghWrite = INVALID_HANDLE_VALUE;
// 0 while no target write has failed, otherwise the error number that TargetSteps::After turns
// into an exit code.
int gWriteError = 0;
i64 FileReadPos = 0;
u32 FileReadLen = 0;

namespace {

// A colon marks a letter that takes an argument. Letters without a case in ReadArgs are listed
// too, so that getopt consumes their arguments: in "-t 5" the 5 belongs to -t, and the second pass
// then refuses -t by name.
constexpr const char* kOptionString = "i:o:f:S:t:T:w:W:cpPsHI:AVvh?b:g:F:M:r:a:";
// Largest report text; longer text is cut.
constexpr size_t kMaxReportText = 1023;

[[noreturn]] void UsageExit() {
  PrintUsage();
  std::exit(kExitUsage);
}

// The argument of option -`letter` into a path buffer. A path that does not
// fit is refused: cut, it would name another file.
void CopyArgument(char letter, char* buffer, const char* value) {
  if (value == nullptr) value = "";
  // The terminator needs a byte too, so the longest path accepted is kPathBufferSize - 1 bytes;
  // one of exactly kPathBufferSize is refused.
  if (std::strlen(value) >= static_cast<size_t>(kPathBufferSize)) {
    // Turned on first, because print_report_file writes nothing while the flag is off and the
    // refusal has to be seen.
    print_report = true;
    print_report_file("Path of option '-%c' is longer than %d bytes\n", letter,
                      kPathBufferSize - 1);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1954, "Path of option '-%c' is longer than %d bytes\n", letter,
                   kPathBufferSize - 1);
    UsageExit();
  }
  std::snprintf(buffer, kPathBufferSize, "%s", value);
}

void CloseReportFile() {
  // Going back to stdout makes a second call harmless and gives later report lines somewhere to
  // go.
  if (gsReportFile[0] != '\0' && fReportFile != nullptr && fReportFile != stdout) {
    std::fclose(fReportFile);
    fReportFile = stdout;
  }
}

}  // namespace

void print_report_file(const char* format, ...) {
  char text[kMaxReportText + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // With the flag off the text reaches neither the report nor the log.
  if (!print_report) return;
  std::FILE* stream = fReportFile != nullptr ? fReportFile : stdout;
  std::fputs(text, stream);
  // Flushed after each text because the signal handlers end the process with _exit, which would
  // drop whatever is still buffered.
  std::fflush(stream);
  LogPrint(text);
}

void PrintUsage() {
  print_report_file("Usage: %s <options>\n", PlatformProgramName());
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
      PlatformProgramName(), PlatformBannerWordSize(), "3900", "Vobrisk", "41036", "none");
}

void PrintProcessTime(const char* what) {
  struct tm local;
  int milliseconds = 0;
  char text[64] = "";
  // LocalTimeNow leaves `local` unset when it fails, so it is formatted on success alone;
  // otherwise the line carries an empty time and ",000".
  if (LocalTimeNow(&local, &milliseconds))
    std::strftime(text, sizeof text, "%a %d %b %Y %H:%M:%S", &local);
  print_report_file("%s Revert utility process at %s,%03i\n", what, text, milliseconds);
}

namespace {

// The paths of -i, -o and -f as the first pass saw them.
char gsFirstPassPaths[3][kPathBufferSize];
// The transfer file named by -f, read once in the first pass.
TransferFile gTransferFile;

}  // namespace

// Needs the first ReadArgs pass to have run. Files are compared by identity, not spelling, so a
// link to the input counts as the input, while a report path that does not exist yet matches
// nothing.
bool ReportFileIsAnotherArgument() {
  if (gsReportFile[0] == '\0') return false;
  // -i and -o are opened as the program's UTF-8, -f and -r by the C runtime.
  const struct {
    const char* path;
    PathText text;
  } paths[] = {{gsFirstPassPaths[0], PathText::kUtf8},
               {gsFirstPassPaths[1], PathText::kUtf8},
               {gsFirstPassPaths[2], PathText::kSystem},
               {gTransferFile.Input(), PathText::kUtf8},
               {gTransferFile.Output(), PathText::kUtf8}};
  for (const auto& other : paths) {
    if (other.path[0] != '\0' &&
        IsSamePathFile(gsReportFile, PathText::kSystem, other.path, other.text))
      return true;
  }
  return false;
}

// getopt keeps its place in optind and this function does not reset it, so the caller must do so
// between the passes. A repeated option overwrites the earlier value.
void ReadArgs(int argc, char** argv, bool allOptions) {
  print_report_file("Command line arguments:\n");
  int c;
  while ((c = getopt(argc, argv, kOptionString)) != -1) {
    if (!allOptions) {
      if (c == 'r') {
        CopyArgument('r', gsReportFile, optarg);
        print_report_file("\treport file \"%s\"\n", gsReportFile);
      } else if (c == 'i' || c == 'o' || c == 'f') {
        CopyArgument(static_cast<char>(c),
                     gsFirstPassPaths[c == 'i'   ? 0
                                      : c == 'o' ? 1
                                                 : 2],
                     optarg);
      }
      // The first pass steps over everything else, even unknown letters; refusing them is left to
      // the second pass.
      continue;
    }
    switch (c) {
      case 'i':
        CopyArgument('i', gsInputFile, optarg);
        print_report_file("\tinput file \"%s\"\n", gsInputFile);
        break;
      case 'o':
        CopyArgument('o', gsOutputFile, optarg);
        print_report_file("\toutput file \"%s\"\n", gsOutputFile);
        break;
      case 'f':
        CopyArgument('f', gsConfigFile, optarg);
        print_report_file("\tconfig file \"%s\"\n", gsConfigFile);
        break;
      case 'r':
        CopyArgument('r', gsReportFile, optarg);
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
      // Reached by listed letters that have no case, such as -t, and by the '?' that getopt
      // returns for an unknown letter or a lacking argument.
      default:
        print_report = true;
        print_report_file("Unsupported command line parameter '-%c'\n", c);
        UsageExit();
    }
  }
  // The transfer file is loaded when -f stands without -i and -o; the second pass refuses the
  // combination, so there is nothing to read then.
  if (!allOptions) {
    // Read now, before the report is opened: the report must not be a file
    // that the transfer file names.
    if (gsFirstPassPaths[2][0] != '\0' && gsFirstPassPaths[0][0] == '\0' &&
        gsFirstPassPaths[1][0] == '\0')
      gTransferFile.Load(gsFirstPassPaths[2]);
    return;
  }
  if (gsConfigFile[0] != '\0') {
    if (gsInputFile[0] != '\0' || gsOutputFile[0] != '\0') {
      print_report_file("Configuration file and input/output files defined together\n");
      UsageExit();
    }
    // Uses what the first pass loaded. The name is cleared afterwards, which is why later checks
    // take the transfer file's path from gsFirstPassPaths.
    gTransferFile.Apply(gsInputFile, gsOutputFile);
    gsConfigFile[0] = '\0';
  }
  if (gsInputFile[0] == '\0') {
    print_report_file("Input filename not defined\n");
    UsageExit();
  }
  // -c needs no output file, since it ends before a target is opened.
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
      // This reference belongs to the close, which drops it once started. The request's own
      // reference lasts until the Release after the connection is deleted.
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

namespace {

// The program's side of each read step: the progress hook and the step the
// server connection's reply writes, then the outcome of that write.
class TargetSteps : public RevertRoad::StepHooks {
 public:
  explicit TargetSteps(i64 plainSize) : m_PlainSize(plainSize) {}

  bool Before(i64 pos, u32 len) override {
    PrintFileProgress(pos, m_PlainSize);
    // Must be set before the read: the client completes a block inside the call that started it,
    // so the reply writes with these values before that call returns.
    FileReadPos = pos;
    FileReadLen = len;
    return true;
  }

  int After(i64 pos, u32 len) override {
    if (gWriteError == 0) return 0;
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1987, "Failed Write File (error=%d , pos=%lld , len=%u).\n",
                   gWriteError, static_cast<long long>(pos), len);
    // For example, on Linux error 28 (device full) gives 127, while EIO gives 124.
    return IsDiskFullError(gWriteError) ? kExitDiskFull : kExitNotOpened;
  }

 private:
  i64 m_PlainSize;
};

// The file of the run that the open target is, or null: writing the plain
// bytes over any of them would destroy it.
// The input is the program's UTF-8; the others the C runtime opened by name.
const char* TargetConflict(HANDLE target) {
  constexpr PathText kSystem = PathText::kSystem;
  // The comparison uses the open handle, so a link or another spelling of the input's path is
  // caught before a byte is written.
  if (IsSameFile(target, gsInputFile, PathText::kUtf8)) return "input";
  if (fReportFile != stdout && IsSameFile(target, gsReportFile, kSystem)) return "report";
  if (gsFirstPassPaths[2][0] != '\0' && IsSameFile(target, gsFirstPassPaths[2], kSystem))
    return "transfer";
  if (PrintLog.IsOpen() && IsSameFile(target, PrintLog.FileName(), kSystem)) return "log";
  if (PrintLog.HistoryName()[0] != '\0' && IsSameFile(target, PrintLog.HistoryName(), kSystem))
    return "history";
  return nullptr;
}

// Opens the existing target for writing into ghWrite; 0, or 124 when it may
// not be written. Ends the process with 124 when it cannot be opened.
int OpenTarget() {
  // A FIFO would block the open; a block device or a directory is no plain
  // file's place.
  if (KindOfPath(UnCompressFilename) == PathKind::kOther) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1958,
                   "Output file '%s' is not a regular file or character device.\n",
                   UnCompressFilename);
    print_report_file("Error: output file '%s' is not a regular file or character device.\n",
                      UnCompressFilename);
    return kExitNotOpened;
  }
  // A missing target passes the kind check above and fails here, since this open does not create
  // files.
  ghWrite = OpenTargetFile(UnCompressFilename);
  if (ghWrite == INVALID_HANDLE_VALUE) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1976, "CreateFile Failed '%s' for output file (error=%d)\n",
                   UnCompressFilename, static_cast<int>(GetLastError()));
    std::exit(kExitNotOpened);
  }
  if (const char* conflict = TargetConflict(ghWrite); conflict != nullptr) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1981, "Output file '%s' is the %s file.\n", UnCompressFilename,
                   conflict);
    print_report_file("Error: output file '%s' is the %s file.\n", UnCompressFilename, conflict);
    // Closed and reset here, so the CloseTarget call at the end of RevertContainer finds nothing
    // to close twice.
    CloseHandle(ghWrite);
    ghWrite = INVALID_HANDLE_VALUE;
    return kExitNotOpened;
  }
  return 0;
}

void CloseTarget() {
  if (ghWrite == INVALID_HANDLE_VALUE) return;
  CloseHandle(ghWrite);
  ghWrite = INVALID_HANDLE_VALUE;
}

// The ends of a run that need no clean-up of an open file: the request's own
// reference goes, then the connection, then the closing report lines.
void EndWithoutFile(RevertServerConnection* connection, RevertRequest* request, const char* line) {
  request->Release();
  delete connection;
  print_report_file("%s", line);
  PrintProcessTime("Finish");
  CloseReportFile();
}

}  // namespace

// Takes over the connection and the caller's reference to the request: both are given up on each
// return path, so neither the caller nor `road` may use them afterwards.
int RevertContainer(RevertServerConnection* connection, RevertRequest* request) {
  connection->m_pCurrentRequest = request;
  RevertRoad road(*connection, *request);
  const RevertRoad::Opened opened = road.Open();
  if (opened == RevertRoad::Opened::kFailed) {
    EndWithoutFile(connection, request, "Error: File Not Opened.\n");
    // The request is already released at this point, so the name comes from the global buffer.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1985, "Failed Open File \"%s\".\n", CompressFilename);
    return kExitNotOpened;
  }
  const bool compressed = opened == RevertRoad::Opened::kCompressed;
  // Tested before the not-compressed exit, so that -c ends with 131 for either answer.
  if (gbIsFileCompressed != 0) {
    print_report_file("File is %sCompressed!\n", compressed ? "" : "Not ");
    CleanResources(connection, request);
    return kExitCompressedQuery;
  }
  if (!compressed) {
    EndWithoutFile(connection, request, "Note: File Not Compressed.\n");
    return kExitNotCompressedOrVersion;
  }

  if (request->OrigFileSize <= 0 || road.FileSize() < 0)
    print_report_file("File \"%s\" not opened properly - alignment value is wrong or absent\n",
                      reinterpret_cast<const char*>(request->Name));
  // The first nonzero code wins and skips the later steps. A refused target, for instance, leaves
  // 124 and nothing is read, yet the clean-up below still runs.
  int code = road.CheckOpenedSize();
  if (code == 0 && UnCompressFilename[0] != '\0') code = OpenTarget();
  if (code == 0) {
    TargetSteps steps(request->OrigFileSize);
    code = road.ReadPlainFile(steps);
  }
  // The connection, whose replies write to the target, is gone before ghWrite is closed.
  CleanResources(connection, request);
  CloseTarget();
  return code;
}

void PrintFileProgress(i64, i64) {}

// Needs the request's file to be open, so call it before CleanResources; without an instance or a
// file it prints nothing.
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

// Answers the bytes written without the terminator, or -1. `out` needs 2 * (strlen(text) + 1)
// bytes, as each unit uses up at least one input byte. "Aé" is 3 bytes in UTF-8: it gives two
// units, answers 4 and fills 6 bytes with the terminator.
int ConvertUTF8ToUnicode(const char* text, char* out) {
  std::mbstate_t state{};
  size_t units = 0;
  const char* p = text;
  size_t left = std::strlen(text);
  while (left > 0) {
    wchar_t wide = 0;
    // mbrtowc decodes by the current locale's character set, so the text is taken as UTF-8 under a
    // UTF-8 locale.
    const size_t used = std::mbrtowc(&wide, p, left, &state);
    // -1 is an invalid sequence, -2 one cut off by the end of the text. `out` may then hold
    // earlier units without a terminator.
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
