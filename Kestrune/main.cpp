// Kestrune: reverts one container file into its plain file; the outcome is
// the exit code (see RevertProgram.h for the codes).

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <getopt.h>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Utils/ConfigFile.h"
#include "Compress/Instance/FInstance.h"
#include "Utils/PrintLog.h"
#include "Kestrune/RevertClientConnection.h"
#include "Utils/RevertInfo.h"
#include "Kestrune/RevertProgram.h"
#include "FileSystem/RevertRequest.h"
#include "Kestrune/RevertServerConnection.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "SysUtils/SysUtils.h"
#include "SysUtils/Win32File.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "Utils/trq_sequence/ThrID2Indx.h"

namespace {

// The configuration reader, kept until the process ends.
CConfigFile* gConfiguration = nullptr;

bool StartsWithVersionOption(const char* arg) {
  return std::strncmp(arg, "-v", 2) == 0 || std::strncmp(arg, "-V", 2) == 0;
}

void CopyPath(char* buffer, int& length, const char* path) {
  std::snprintf(buffer, kPathBufferSize, "%s", path);
  length = static_cast<int>(std::strlen(buffer));
}

}  // namespace

int main(int argc, char** argv) {
  fReportFile = stdout;
  if (argc == 2 && StartsWithVersionOption(argv[1])) {
    PrintVersionBanner();
    return kExitNotCompressedOrVersion;
  }
  if (argc == 1) {
    PrintUsage();
    return kExitUsage;
  }

  std::setlocale(LC_ALL, "en_US.UTF-8");
  ThrID2Indx::seti();
  SysUtilsInit();
  InitLog("Revert.log");
  gSystemClock.m_CurrentMsec = gSystemClock.CurrentMsecTime();

  // First pass: only the report file.
  print_report = false;
  gsInputFile[0] = '\0';
  gsOutputFile[0] = '\0';
  gsReportFile[0] = '\0';
  ReadArgs(argc, argv, false);
  if (ReportFileIsAnotherArgument()) {
    // Opening it would empty the container, the target or the transfer file.
    std::printf("Error: report file '%s' is also given as input, output or transfer file.\n",
                gsReportFile);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 5020,
                   "Report file '%s' is also given as input, output or transfer file.\n",
                   gsReportFile);
    return kExitUsage;
  }
  if (gsReportFile[0] != '\0') {
    if (std::FILE* report = std::fopen(gsReportFile, "wb"); report != nullptr) {
      fReportFile = report;
    } else {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1985,
                     "Failed Open Report File \"%s\" - errno=%i. STDOUT used as report file.\n",
                     gsReportFile, errno);
    }
  }
  print_report = true;
  PrintVersionBanner();
  PrintProcessTime("Start");

  // Second pass: every option, then the transfer file.
  optind = 1;
  ReadArgs(argc, argv, true);

  gConfiguration = new CConfigFile(kConfigFilePath);
  gl_TRQSeqTracer.ndcc(gConfiguration);
  InstallSignalHandlers();
  std::srand(static_cast<unsigned>(std::time(nullptr)));

  ZlibWrapper::workingMode_ = 1;
  gCfgParams.ReadCacheSizeMB = kReadCacheSizeMB;
  gCfgParams.ReadEndOfBlockCrcNotAdler(*gConfiguration);
  FileReadCache.init(static_cast<u64>(kReadCacheSizeMB) << 20, false);

  CopyPath(CompressFilename, CompressFilenameLen, gsInputFile);
  if (gsOutputFile[0] != '\0') CopyPath(UnCompressFilename, UnCompressFilenameLen, gsOutputFile);
  gSystemClock.m_CurrentMsec = gSystemClock.CurrentMsecTime();
  revert_info_all.ReportStream = fReportFile;
  revert_info_summary.ReportStream = fReportFile;
  revert_info.ReportStream = fReportFile;

  auto* connection = new RevertServerConnection();
  auto* request = new RevertRequest(connection->ClientConnection(), connection,
                                    reinterpret_cast<const u8*>(CompressFilename),
                                    static_cast<u32>(CompressFilenameLen));

  // The open: its completion releases the extra reference and fills the
  // request's reply fields.
  request->AddRef();
  request->RevertStage = RevertRequest::kStageOpening;
  request->ReplyStatus = 0;
  connection->m_pCurrentRequest = request;
  const int opened = connection->OpenFile(request->Name, request->NameLen);
  if (opened == 0 || request->ReplyStatus == 0) {
    // Answered 0: no completion came, so the extra reference is still held.
    // A failed reply is a failed open too, whatever else it carried.
    if (opened == 0) request->Release();
    request->Release();
    delete connection;
    print_report_file("Error: File Not Opened.\n");
    PrintProcessTime("Finish");
    if (gsReportFile[0] != '\0' && fReportFile != stdout) std::fclose(fReportFile);
    fReportFile = stdout;
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1985, "Failed Open File \"%s\".\n", CompressFilename);
    return kExitNotOpened;
  }

  if (request->ReplyCompressed == 0) {
    if (gbIsFileCompressed != 0) {
      print_report_file("File is %sCompressed!\n", "Not ");
      CleanResources(connection, request);
      return kExitCompressedQuery;
    }
    request->Release();
    delete connection;
    print_report_file("Note: File Not Compressed.\n");
    PrintProcessTime("Finish");
    if (gsReportFile[0] != '\0' && fReportFile != stdout) std::fclose(fReportFile);
    fReportFile = stdout;
    return kExitNotCompressedOrVersion;
  }

  if (gbIsFileCompressed != 0) {
    print_report_file("File is %sCompressed!\n", "");
    CleanResources(connection, request);
    return kExitCompressedQuery;
  }

  // The plain size as the open reported it and as the compressed file keeps
  // it. A negative size is no size at all: the container cannot be reverted,
  // and an empty target must not pass for a good one.
  const CompressFile* file = request->finst != nullptr ? request->finst->m_pFile : nullptr;
  const i64 plainSize = file != nullptr ? file->GetFileSize(request, 0) : -1;
  if (request->OrigFileSize <= 0 || plainSize < 0)
    print_report_file("File \"%s\" not opened properly - alignment value is wrong or absent\n",
                      reinterpret_cast<const char*>(request->Name));
  if (request->OrigFileSize < 0 || plainSize < 0) {
    CleanResources(connection, request);
    return kExitNotOpened;
  }
  const bool emptyPlainFile = plainSize == 0 || request->OrigFileSize == 0;

  if (UnCompressFilename[0] != '\0') {
    ghWrite = CreateFile(UnCompressFilename, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, 0);
    if (ghWrite == INVALID_HANDLE_VALUE) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1976, "CreateFile Failed '%s' for output file (error=%d)\n",
                     UnCompressFilename, static_cast<int>(GetLastError()));
      std::exit(kExitNotOpened);
    }
    // Writing the plain bytes over the container (or the report) would destroy
    // it: the target must be another file.
    const bool overInput = IsSameFile(ghWrite, gsInputFile);
    if (overInput || (fReportFile != stdout && IsSameFile(ghWrite, gsReportFile))) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1981, "Output file '%s' is the %s file.\n",
                     UnCompressFilename, overInput ? "input" : "report");
      print_report_file("Error: output file '%s' is the %s file.\n", UnCompressFilename,
                        overInput ? "input" : "report");
      CloseHandle(ghWrite);
      ghWrite = INVALID_HANDLE_VALUE;
      CleanResources(connection, request);
      return kExitNotOpened;
    }
  }

  request->RevertStage = RevertRequest::kStageReading;
  request->WriteBasePos = 0;
  FileReadPos = 0;
  while (FileReadPos < request->OrigFileSize) {
    PrintFileProgress(FileReadPos, request->OrigFileSize);
    FileReadLen = FileReadPos + (kReadStepSize - 1) < request->OrigFileSize
                      ? kReadStepSize
                      : static_cast<u32>(request->OrigFileSize - FileReadPos);
    // A step whose reply never comes, or comes without its bytes, fails.
    request->ReplyStatus = 0;
    request->AddRef();
    if (connection->ReadFile(request, request->InputHandle, FileReadPos, FileReadLen) == 0)
      request->Release();
    if (request->ReplyStatus == 0) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1986, "Failed Read File (pos=%lld , len=%u).\n",
                     static_cast<long long>(FileReadPos), FileReadLen);
      CleanResources(connection, request);
      return kExitReadFailed;
    }
    if (gWriteError != 0) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1987, "Failed Write File (error=%d , pos=%lld , len=%u).\n",
                     gWriteError, static_cast<long long>(FileReadPos), FileReadLen);
      const int code = gWriteError == 28 ? kExitDiskFull : kExitNotOpened;
      CleanResources(connection, request);
      return code;
    }
    FileReadPos += kReadStepSize;
  }

  CleanResources(connection, request);
  if (ghWrite != INVALID_HANDLE_VALUE) {
    CloseHandle(ghWrite);
    ghWrite = INVALID_HANDLE_VALUE;
  }
  return emptyPlainFile ? kExitEmptyPlainFile : kExitReverted;
}
