// Utilities::CopyFile: the road of the data into the temporary target (the
// plain copy loop or the engine run), the engine's exit codes, and what
// follows until the data is known good: the target closed and flushed, then
// verified or the source found unmodified.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <wx/log.h>

#include "Kestrune/ExitCodes.h"
#include "Ostrevin/Files/CCompressFile.h"
#include "Ostrevin/Files/CollectFileStats.h"
#include "Ostrevin/Files/CopyAttributes.h"
#include "Ostrevin/Files/CopyFile.h"
#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/FileSeam.h"
#include "Ostrevin/Files/General.h"
#include "Ostrevin/Files/Utils.h"
#include "Ostrevin/Files/WorkerClock.h"

namespace Utilities {

namespace {

constexpr size_t kChunkSize = 1048576;
// A source longer than this has its target laid out at full size first.
constexpr off64_t kPreExtendAbove = 10;
// The digest texts the verification compares.
constexpr size_t kDigestTextSize = 1024;

// The re-checks of the open source: in place 14, 234 ms apart; elsewhere 30,
// each retry's three sleeps 234 ms longer than the last retry's, from 0.
constexpr int kInPlaceChecks = 14;
constexpr int kElsewhereChecks = 30;
constexpr unsigned long kRecheckStep = 234;

// A read or write that a signal interrupted before any byte moved is made
// again; any other failure is the caller's.
template <typename Call>
ssize_t uninterrupted(Call call) {
  ssize_t moved;
  do moved = call();
  while (moved < 0 && errno == EINTR);
  return moved;
}

ssize_t readSome(int fd, void* data, size_t count) {
  return uninterrupted([&] { return read(fd, data, count); });
}

ssize_t writeSome(int fd, const void* data, size_t count) {
  return uninterrupted([&] { return write(fd, data, count); });
}

// The file's size, seeking to its end and back to its start; -1 unknown.
off64_t sizeOf(int fd) {
  const off64_t size = lseek64(fd, 0, SEEK_END);
  lseek64(fd, 0, SEEK_SET);
  return size;
}

// The system's text for the calling thread's last error.
wxString systemText() { return wxSysErrorMsgStr(wxSysErrorCode()); }

}  // namespace

// The data into the temporary target, the source's status after it, the
// target closed and flushed, then the verification (digests compared,
// `named` in the report) or the modification check.
int CopyFile::produce(Road road, const wxString& source, const wxString& named, FILE_MODE mode,
                      bool verify) {
  bool engineRan = false;
  const int made = mode == FILE_MODE_REVERT ? revert(road, source, verify, &engineRan)
                                            : plainCopy(source, verify);
  if (made != kGoOn) return made;
  CopyAttributes::GetAttributes(source, &m_after);
  if (!engineRan) {
    m_source.RootClose();
    errno = 0;
    if (!m_target.RootClose()) return closeFailed(road);
  }
  // On the device before anything is given up for it.
  if (FileSeam::flush(FileNameConv::toBytes(m_targetName)) != 0) return closeFailed(road);
  if (road == kInPlace) copyStreams(source, m_targetName, mode);
  return verify ? verifyTarget(named) : checkUnmodified(source);
}

int CopyFile::plainCopy(const wxString& source, bool verify) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunkSize]);
  if (!buffer) {
    errno = ENOMEM;
    Utils::sendErrorMessageSystem(source, "Cannot allocate memory: ");
    return discard(COPY_MEMORY_ALLOCATION);
  }
  const int in = m_source.m_file.fd();
  const off64_t size = sizeOf(in);
  if (size > kPreExtendAbove) preExtend(m_target.m_file.fd(), size);
  const uint64_t sourceSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  for (;;) {
    const ssize_t got = readSome(in, buffer.get(), kChunkSize);
    if (got == 0) break;
    if (got < 0) {
      Utils::sendErrorMessageSystem(source, "Error reading file SW: ");
      return discard(COPY_READ_SRC_FAILED);
    }
    if (verify) m_sha1.Update(reinterpret_cast<const uint8_t*>(buffer.get()), got);
    const int written = writeChunk(source, buffer.get(), got);
    if (written != kGoOn) return written;
    m_copyStats->addDstFile(m_targetName);
    m_copyStats->readAdd(got, sourceSize);
    m_copyStats->maybeSendMessage();
    if (m_copyStats->isAbort()) return discard(COPY_ABORT_REQUESTED);
  }
  m_copyStats->sendMessage();
  return kGoOn;
}

// A short write is tried once more for the rest, which tells a full device
// from a partial write that set no error.
int CopyFile::writeChunk(const wxString& source, const char* data, size_t count) {
  const int out = m_target.m_file.fd();
  errno = 0;
  const ssize_t put = writeSome(out, data, count);
  if (put == static_cast<ssize_t>(count)) return kGoOn;
  bool fatal = Utils::isFatalError();
  if (put > 0) {
    errno = 0;
    writeSome(out, data + put, count - put);
    if (!fatal) fatal = Utils::isFatalError();
  }
  const wxString text = "Error writing file while trying to copy " + source;
  if (fatal) {
    Utils::sendFatalErrorMessageSystem(m_targetName, text);
  } else {
    Utils::sendErrorMessageSystem(m_targetName, text);
  }
  return discard(fatal ? COPY_FATAL : COPY_WRITE_DST_FAILED);
}

// The engine writes into the existing temporary target. Elsewhere a source
// that the re-check finds no container is copied as it is.
int CopyFile::revert(Road road, const wxString& source, bool verify, bool* engineRan) {
  CCompressFile engine(m_copyStats, source, m_targetName, m_slot);
  const int check = recheckSource(road, source);
  if (road == kInPlace && check != General::kContainer) return notAContainer(source, check);
  if (road == kElsewhere && check == General::kNotContainer) return plainCopy(source, verify);
  closeBoth();
  *engineRan = true;
  const int code = runEngine(engine, false, g_upgradePriv.load());
  if (m_copyStats->isAbort()) return discard(COPY_ABORT_REQUESTED);
  if (code == kExitReverted) return kGoOn;
  reportEngineExit(road, code, source);
  return discard(COPY_UNCOMPRESS_FAILED);
}

// The container test on the open source, made again (closed and reopened)
// while the source is not open.
int CopyFile::recheckSource(Road road, const wxString& source) {
  const bool elsewhere = road == kElsewhere;
  if (elsewhere && !m_source.m_file.IsOpened()) m_source.RootOpenRead(source, false);
  int check = General::isCompressed(&m_source.m_file);
  const int checks = elsewhere ? kElsewhereChecks : kInPlaceChecks;
  for (int retry = 1; retry < checks && check == General::kCannotOpen; ++retry) {
    const unsigned long pause = elsewhere ? kRecheckStep * (retry - 1) : kRecheckStep;
    WorkerClock::sleep(pause);
    m_source.RootClose();
    if (elsewhere) WorkerClock::sleep(pause);
    m_source.RootOpenRead(source, false);
    if (elsewhere) WorkerClock::sleep(pause);
    check = General::isCompressed(&m_source.m_file);
  }
  return check;
}

// In place the engine runs only over what the re-check found a container;
// otherwise the temporary target goes and the source stays as it is.
int CopyFile::notAContainer(const wxString& source, int check) {
  if (check == General::kNotContainer) return discard(COPY_NOTHING_TO_DO);
  Utils::sendErrorMessageSystem(source, m_status + "Cannot open file: ");
  return discard(COPY_OPEN_SRC_FAILED);
}

// An empty plain file (132) is a success like 123.
int CopyFile::runEngine(CCompressFile& engine, bool scan, bool upgradePriv) {
  const int code = engine.DeCompressFile(scan, upgradePriv);
  return code == kExitEmptyPlainFile ? kExitReverted : code;
}

void CopyFile::reportEngineExit(Road road, int code, const wxString& path) {
  switch (code) {
    case kExitNotOpened:
      Utils::sendErrorMessage(path, "Failed to uncompress file: ");
      return;
    case kExitReadFailed:
      Utils::sendErrorMessage(path, road == kScan ? "Failed to uncompress file (2): "
                                                  : "Failed to uncompress file(2): ");
      return;
    case kExitDiskFull:
      if (road == kScan) {
        Utils::sendFatalErrorMessage(path, "Failed to uncompress file: (No Space)");
        return;
      }
      if (road == kInPlace) {
        Utils::sendFatalErrorMessage(path, "Failed to uncompress file (No Space Left): ");
      }
      Utils::sendFatalErrorMessage(path, "No Space Left:");
      return;
    case kExitTransferFile:
      Utils::sendErrorMessage(path, road == kElsewhere ? "File Cannot be Reverted: "
                                                       : "File Couldn't Be Reverted: ");
      return;
    case kExitPrivileges:
      Utils::sendErrorMessage(path, "User has not enough privileges  to perform revert on file: ");
      return;
    case kExitInputNotOpened:
      Utils::sendErrorMessage(
          path, "Failed creating destination file, empty dst file might be missing: ");
      return;
    case kExitUsage:
      if (road != kScan) break;
      Utils::sendErrorMessage(path, "Damaged File: ");
      return;
  }
  if (road == kElsewhere) {
    Utils::sendErrorMessage(path, "Unknown error decompressing file: " + systemText());
  } else {
    Utils::sendErrorMessage(path, "Unknown error decompressing file: ");
  }
}

// A target that could not be closed or flushed may not hold the data.
int CopyFile::closeFailed(Road road) {
  if (road == kInPlace) {
    Utils::sendErrorMessageSystem(m_targetName, "Error closing file: ");
  } else if (errno == 0) {
    Utils::sendErrorMessage("The file " + m_targetName + " was not closed correctly ");
  } else {
    Utils::sendFatalErrorMessage(m_targetName, "Error closing file " + systemText());
  }
  return discard(COPY_CLOSE_DST_FAILED);
}

// The digest of what the copy read against the digest of the target read back.
int CopyFile::verifyTarget(const wxString& named) {
  char expected[kDigestTextSize] = "";
  m_sha1.Final();
  m_sha1.ReportHash(expected, CSHA1::HASH_REPORT_HEX);
  char actual[kDigestTextSize] = "";
  const int result = getChecksum(m_targetName, actual, m_copyStats->getTotalRead());
  if (result == COPY_ABORT_REQUESTED) return discard(COPY_ABORT_REQUESTED);
  if (result != COPY_OK) return discard(COPY_VERIFY_FAILED);
  if (std::strlen(expected) == std::strlen(actual) && std::strcmp(expected, actual) == 0) {
    return kGoOn;
  }
  Utils::sendErrorMessage("The file " + named + " did not produce the correct checksum");
  return discard(COPY_VERIFY_FAILED);
}

int CopyFile::checkUnmodified(const wxString& source) {
  if (!CopyAttributes::hasMtimeChanged(&m_before, &m_after)) return kGoOn;
  Utils::sendErrorMessage("The file " + source + " was modified during process");
  return discard(COPY_VERIFY_FAILED);
}

int CopyFile::getChecksum(const wxString& path, char* digest, unsigned long long total) {
  RootFile file;
  if (!file.RootOpenRead(path, false)) {
    Utils::sendErrorMessageSystem(path, "Error opening file for verify: ");
    return COPY_VERIFY_OPEN_FAILED;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunkSize]);
  if (!buffer) {
    errno = ENOMEM;
    Utils::sendErrorMessageSystem(path, "Cannot allocate memory: ");
    file.RootClose();
    return COPY_MEMORY_ALLOCATION;
  }
  CSHA1 sha1;
  uint64_t count = 0;
  for (;;) {
    if (m_copyStats->isAbort()) {
      file.RootClose();
      return COPY_ABORT_REQUESTED;
    }
    const ssize_t got = readSome(file.m_file.fd(), buffer.get(), kChunkSize);
    if (got == 0) break;
    if (got < 0) {
      Utils::sendErrorMessageSystem(path, "Error reading file in verify: ");
      file.RootClose();
      return COPY_READ_SRC_FAILED;
    }
    sha1.Update(buffer.get(), got);
    std::this_thread::yield();
    count += got;
    const uint64_t points = total > 0 ? count * 100 / total : 0;
    if (points >= 1) {
      m_verifyStats->readAdd(points, 0);
      m_verifyStats->maybeSendMessage();
      count = 0;
    }
  }
  sha1.Final();
  digest[0] = '\0';
  sha1.ReportHash(digest, CSHA1::HASH_REPORT_HEX);
  file.RootClose();
  return COPY_OK;
}

}  // namespace Utilities
