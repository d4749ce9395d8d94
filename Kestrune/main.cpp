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
#include "Kestrune/RevertPlatform.h"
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
#include "SysUtils/ThrID2Indx.h"

namespace {

// The configuration reader, kept until the process ends.
CConfigFile* gConfiguration = nullptr;

// Compares two characters only, so "-version" matches as well as "-v".
bool StartsWithVersionOption(const char* arg) {
  return std::strncmp(arg, "-v", 2) == 0 || std::strncmp(arg, "-V", 2) == 0;
}

// Cuts the path to the buffer and measures the stored copy, so length matches the buffer even
// after a cut.
void CopyPath(char* buffer, int& length, const char* path) {
  std::snprintf(buffer, kPathBufferSize, "%s", path);
  length = static_cast<int>(std::strlen(buffer));
}

}  // namespace

int main(int argc, char** argv) {
  fReportFile = stdout;
  // Answered before the log and the locale are set up, and only when the option is the sole
  // argument.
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

  // First pass: the report file, and the paths it must not be.
  print_report = false;
  // An empty name means "not given" in the tests below, so all three are cleared before the
  // arguments are read.
  gsInputFile[0] = '\0';
  gsOutputFile[0] = '\0';
  gsReportFile[0] = '\0';
  // The options are read twice because the report file must be known before anything is reported.
  // This pass runs with print_report off.
  ReadArgs(argc, argv, false);
  if (ReportFileIsAnotherArgument()) {
    // Opening it would empty the container, the target or the transfer file.
    print_report = true;
    print_report_file("Error: report file '%s' is also given as input, output or transfer file.\n",
                      gsReportFile);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 5020,
                   "Report file '%s' is also given as input, output or transfer file.\n",
                   gsReportFile);
    PrintUsage();
    return kExitUsage;
  }
  if (gsReportFile[0] != '\0') {
    // Mode "wb" empties an existing file, which is why the name check comes first. A failed open
    // is not fatal: the report stays on the standard output.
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
  // getopt keeps its position in optind, which the first pass has moved on. Set back to 1, it lets
  // this pass see the options again, now with reporting on.
  ReadArgs(argc, argv, true);
  // A nonzero result becomes the exit code, before any configuration or cache is set up. The
  // argument is true unless the options set gbNotUpgradePrivileges.
  if (const int refused = PrepareProcess(gbNotUpgradePrivileges == 0); refused != 0) return refused;

  gConfiguration = new CConfigFile(kConfigFilePath);
  gl_TRQSeqTracer.ndcc(gConfiguration);
  InstallSignalHandlers();
  std::srand(static_cast<unsigned>(std::time(nullptr)));

  ZlibWrapper::workingMode_ = 1;
  gCfgParams.ReadCacheSizeMB = kReadCacheSizeMB;
  gCfgParams.ReadEndOfBlockCrcNotAdler(*gConfiguration);
  // Megabytes to bytes: 64 would give 67108864. The cast comes before the shift, so sizes of 4096
  // MB and more do not overflow 32 bits.
  FileReadCache.init(static_cast<u64>(kReadCacheSizeMB) << 20, false);

  CopyPath(CompressFilename, CompressFilenameLen, gsInputFile);
  // Without an output name, UnCompressFilename and its length are left untouched here.
  if (gsOutputFile[0] != '\0') CopyPath(UnCompressFilename, UnCompressFilenameLen, gsOutputFile);
  gSystemClock.m_CurrentMsec = gSystemClock.CurrentMsecTime();
  // fReportFile has its final value by now, so all three reports go to the same stream.
  revert_info_all.ReportStream = fReportFile;
  revert_info_summary.ReportStream = fReportFile;
  revert_info.ReportStream = fReportFile;

  // The connection must exist first: the request takes both it and the client connection it
  // created.
  auto* connection = new RevertServerConnection();
  auto* request = new RevertRequest(connection->ClientConnection(), connection,
                                    reinterpret_cast<const u8*>(CompressFilename),
                                    static_cast<u32>(CompressFilenameLen));
  return RevertContainer(connection, request);
}
