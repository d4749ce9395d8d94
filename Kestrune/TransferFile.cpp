#include "Kestrune/TransferFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "Kestrune/RevertPlatform.h"
#include "Utils/SysLog.h"

namespace {

enum class LineRead { kOk, kEnd, kTooLong };

// One line into a path buffer, its line end removed. A line that does not fit
// the buffer with its line end is refused rather than split: its rest would
// otherwise be taken as the next path.
LineRead ReadLine(std::FILE* file, char* buffer) {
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

// True when nothing but line ends is left in the file. A path holding a line
// feed would otherwise be taken as two paths, and the rest ignored.
bool OnlyLineEndsLeft(std::FILE* file) {
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

void TransferFile::Load(const char* path) {
  std::snprintf(m_Path, sizeof m_Path, "%s", path);
  m_Lines[0][0] = '\0';
  m_Lines[1][0] = '\0';
  struct stat st;
  if (stat(m_Path, &st) != 0) {
    m_Error = LastFileCallError();
    m_Result = Result::kStatFailed;
    return;
  }
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    m_Result = Result::kNotFileOrDevice;
    return;
  }
  // Binary: the lines are read as the bytes written, a CR LF end stripped
  // below, and no text-mode reading (Windows) ends the file early at a 0x1A.
  std::FILE* file = std::fopen(m_Path, "rb+");
  if (file == nullptr) {
    m_Error = LastFileCallError();
    m_Result = Result::kOpenFailed;
    return;
  }
  if (ReadLine(file, m_Lines[0]) != LineRead::kOk)
    m_Result = Result::kNoInputLine;
  else if (ReadLine(file, m_Lines[1]) != LineRead::kOk)
    m_Result = Result::kNoOutputLine;
  else
    m_Result = OnlyLineEndsLeft(file) ? Result::kRead : Result::kMoreLines;
  std::fclose(file);
}

void TransferFile::Problem() const {
  print_report_file("Read config File (%s) problem. Check log file '/var/log/%s'\n", m_Path,
                    "Revert.log");
  std::exit(kExitTransferFile);
}

void TransferFile::ReportOpen() const {
  print_report_file("Check config file \"%s\":\n", m_Path);
  switch (m_Result) {
    case Result::kStatFailed:
      print_report_file("stat of configuration file \"%s\" failed (error=%d).\n", m_Path, m_Error);
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1984, "Config File \"%s\" Not Opened.\n", m_Path);
      Problem();
    case Result::kNotFileOrDevice:
      print_report_file("configuration file \"%s\" is not a regular file or character device.\n",
                        m_Path);
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1956,
                     "Config File \"%s\" is not a regular file or character device.\n", m_Path);
      Problem();
    case Result::kOpenFailed:
      print_report_file("fopen of configuration file \"%s\" failed (error=%d).\n", m_Path, m_Error);
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1984, "Config File \"%s\" Not Opened.\n", m_Path);
      Problem();
    default:
      break;
  }
}

void TransferFile::Apply(char* input, char* output) const {
  ReportOpen();
  print_report_file("Read config file \"%s\":\n", m_Path);
  if (m_Result == Result::kNoInputLine || m_Result == Result::kNotLoaded) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 5014, "Read input file name from config file (%s) failed\n",
                   m_Path);
    Problem();
  }
  print_report_file("\tinput file \"%s\"\n", m_Lines[0]);
  if (m_Result == Result::kNoOutputLine) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 5014, "Read output file name from config file (%s) failed\n",
                   m_Path);
    Problem();
  }
  print_report_file("\toutput file \"%s\"\n", m_Lines[1]);
  if (m_Result == Result::kMoreLines) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1955, "Config File \"%s\" holds more than two lines.\n",
                   m_Path);
    Problem();
  }
  std::snprintf(input, kPathBufferSize, "%s", m_Lines[0]);
  std::snprintf(output, kPathBufferSize, "%s", m_Lines[1]);
}
