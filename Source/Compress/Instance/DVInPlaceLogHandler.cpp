/*
 * Writes the start and end lines of in-place conversions to a text file and starts a new file when
 * the line limit is reached. logMsg drives the rest: it opens the file if none is open, rotates it
 * if it is full, then builds the line in lineBuf and writes it. The descriptor, the line count and
 * the buffer are shared by these steps without a lock, so calls must not overlap.
 */
#include "Compress/Instance/DVInPlaceLogHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include <utf8cpp/utf8.h>

#include "Compress/Format/ProtocolDefs.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "SysUtils/SysLogForms.h"
#include "SysUtils/SysTextFile.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

// Characters of ctime's text before its line end.
constexpr std::size_t kTimeTextLength = 24;

// strerror's text of the last failing call, "uknown" when it set no error.
const char* ErrorText(int code) { return code != 0 ? std::strerror(code) : "uknown"; }

// The UTF-16LE bytes of a name (an odd last byte dropped) as UTF-8; false when
// they are not valid UTF-16.
bool Utf16ToUtf8(const u8* name, unsigned length, std::string& out) {
  // Halving the byte count drops an odd last byte: 7 bytes give 3 units.
  std::vector<u16> units(length / 2u);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<u16>(name[2 * i] | (name[2 * i + 1] << 8));
  try {
    // The checked conversion throws on a lone surrogate. Part of the text may already be in out by
    // then, so callers must ignore it when the result is false.
    utf8::utf16to8(units.begin(), units.end(), std::back_inserter(out));
  } catch (const utf8::exception&) {
    return false;
  }
  return true;
}

// The opening name of the request's instance as the log shows it.
std::string FileNameText(const FileRequest* request) {
  const FInstance* inst = request->finst;
  if (inst == nullptr || inst->m_pFileName == nullptr || inst->m_FileNameLen == 0) return "N/A";
  const u8* name = inst->m_pFileName;
  const unsigned length = inst->m_FileNameLen;
  // A zero second byte marks UTF-16LE, as in 61 00 for "a"; other names are taken as bytes
  // unchanged. The length test comes first so that name[1] is not read from a one-byte name.
  if (length < 2 || name[1] != 0) return std::string(reinterpret_cast<const char*>(name), length);
  std::string text;
  if (Utf16ToUtf8(name, length, text)) return text;
  gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "%s: Failed to convert file name from unicode to UTF8.\n",
                 "logMsg");
  return "N/A";
}

}  // namespace

DVInPlaceLogHandler::~DVInPlaceLogHandler() {
  if (logFd != -1) closeFile();
}

int DVInPlaceLogHandler::createFile() {
  // Cleared first, so that the message reports an error of this call and not one left by an
  // earlier call.
  errno = 0;
  const int fd = SysTextFileCreate(logPath);
  if (fd < 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1902, "%s: Failed to create '%s' file - %s.\n", "openLog",
                   logPath, ErrorText(errno));
    return 0;
  }
  // Descriptor and count change only after a successful creation, so a failure leaves both as they
  // were.
  logFd = fd;
  currLineNum = 0;
  return 1;
}

bool DVInPlaceLogHandler::closeFile() {
  errno = 0;
  if (SysTextFileClose(logFd) != 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1901, "%s: Failed to close file - %s\n", "closeLog",
                   ErrorText(errno));
    return false;
  }
  logFd = -1;
  return true;
}

int DVInPlaceLogHandler::init(const char* path, int lines) {
  if (logFd != -1 || path == nullptr || lines == 0) return 0;
  maxLines = lines;
  logPath = path;
  if (!createFile()) return 0;
  gSysLog.LogMsg(LOGFS, LOG_INFO, 0, "File '%s' was created successfully.\n", logPath);
  return 1;
}

int DVInPlaceLogHandler::openLog() { return logPath == nullptr ? 0 : createFile(); }

int DVInPlaceLogHandler::closeLog() {
  if (logFd == -1) return 1;
  return closeFile() ? 1 : 0;
}

int DVInPlaceLogHandler::rotateLog() {
  TRQ_MSG(LOGFS, 200, "currLineNum=%d\n", static_cast<int>(currLineNum));
  // Before a path was given there is no file to rotate.
  if (logPath == nullptr) return 0;
  if (logFd != -1 && !closeFile()) return 0;
  // For example, "dv.log" becomes "dv.log.0".
  const std::string previous = std::string(logPath) + ".0";
  errno = 0;
  if (SysTextFileReplace(logPath, previous.c_str()) != 0)
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1904, "%s: Failed to rename '%s' to '%s' - %s.\n", "rotateLog",
                   logPath, previous.c_str(), ErrorText(errno));
  return createFile();
}

void DVInPlaceLogHandler::logMsg(const FileRequest* request, bool started) {
  // Before a path was given there is nothing to open and no line to write.
  if (logPath == nullptr) return;
  if (logFd == -1 && !createFile()) return;
  // Checked before the line is written: with maxLines 3, lines go out at counts 0, 1 and 2, and
  // the fourth call rotates first.
  if (currLineNum >= maxLines && !rotateLog()) return;
  if (request == nullptr) return;

  const std::string exportText = request->GetFileHandleHex();
  const char* status = started ? "Started" : "Completed";
  char timeText[32];
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1) || !SysCtime(now, timeText) ||
      std::strlen(timeText) < kTimeTextLength) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1905, "%s: Failed to get current time.\n", "logMsg");
    return;
  }
  // ctime's text is 24 characters and a line feed; cutting it here keeps the record on one line.
  timeText[kTimeTextLength] = '\0';
  const std::string name = FileNameText(request);

  std::memset(lineBuf, 0, sizeof lineBuf);
  if (std::snprintf(lineBuf, sizeof lineBuf,
                    "%s, Protocol=%s, Export=%s, Filename=%s, Status=%s\r\n", timeText,
                    ProtocolDefs::Name(request->GetProtocolType()), exportText.c_str(),
                    name.c_str(), status) < 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1907, "%s: Failed to perform snprintf(...).\n", "logMsg");
    return;
  }
  // Measured in the buffer because snprintf returns the length the full text would have had, which
  // can exceed what was stored.
  const std::size_t length = std::strlen(lineBuf);
  errno = 0;
  if (SysTextFileWrite(logFd, lineBuf, length) != static_cast<long long>(length))
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1908, "%s: Failed to write data to file '%s' - %s.\n",
                   "logMsg", logPath, ErrorText(errno));
  // Counted even when the write failed, so failed lines also bring the rotation nearer.
  ++currLineNum;
}

int DVInPlaceLogHandler::convert2Unicode(const char* src, int len, unsigned short* dst) {
  // The sign is carried into the upper byte: 0x41 becomes 0x0041, but 0xE9 becomes 0xFFE9.
  for (int i = 0; i < len; ++i)
    dst[i] = static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(src[i])));
  return len;
}
