#include "Kestrune/RevertRoad.h"

#include "Compress/File/CompressFile.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Segment/FileSegment.h"
#include "FileSystem/FileSystemServer.h"
#include "FileSystem/RevertRequest.h"
#include "Utils/SysLog.h"

RevertRoad::RevertRoad(FileSystemServer& server, RevertRequest& request)
    : m_Server(server), m_Request(request) {}

RevertRoad::Opened RevertRoad::Open() {
  // The open's completion releases the extra reference and fills the
  // request's reply fields.
  m_Request.AddRef();
  m_Request.RevertStage = RevertRequest::kStageOpening;
  m_Request.ReplyStatus = 0;
  m_Request.OpenReadOnly = 1;
  const int opened = m_Server.OpenFile(&m_Request, m_Request.Name, m_Request.NameLen, 0);
  // Answered 0: no completion came, so the extra reference is still held. A
  // failed reply is a failed open too, whatever else it carried.
  if (opened == 0) m_Request.Release();
  if (opened == 0 || m_Request.ReplyStatus == 0) return Opened::kFailed;
  return m_Request.ReplyCompressed == 0 ? Opened::kNotCompressed : Opened::kCompressed;
}

CompressFile* RevertRoad::File() const {
  return m_Request.finst != nullptr ? m_Request.finst->m_pFile : nullptr;
}

i64 RevertRoad::FileSize() const {
  const CompressFile* file = File();
  return file != nullptr ? file->GetFileSize(&m_Request, 0) : -1;
}

bool RevertRoad::ReadStep(i64 pos, u32 len) {
  // A step whose reply never comes, or comes without its bytes, fails.
  m_Request.ReplyStatus = 0;
  m_Request.AddRef();
  if (m_Server.ReadFile(&m_Request, m_Request.InputHandle, pos, len) == 0) m_Request.Release();
  if (m_Request.ReplyStatus != 0) return true;
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1986, "Failed Read File (pos=%lld , len=%u).\n",
                 static_cast<long long>(pos), len);
  return false;
}

int RevertRoad::CompareWithIndexSize() const {
  const i64 indexSize = FileSize();
  if (indexSize == m_Request.OrigFileSize) return 0;
  // Read to the header's size, the file would lose its tail or end in bytes
  // that no log holds.
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1950,
                 "File size in header differs from index. FileSize=%lld IndexFileSize=%lld\n",
                 static_cast<long long>(m_Request.OrigFileSize), static_cast<long long>(indexSize));
  return kExitReadFailed;
}

int RevertRoad::CheckLogsInFile() const {
  const CompressFile* file = File();
  const FileSegment* segment = file->segment;
  if (segment == nullptr || segment->IndexLoaded == 0) return 0;
  const u32 blocks =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  for (auto it = segment->LogList.Logs().begin(); it != segment->LogList.Logs().end(); ++it) {
    const u32 block = it.data().BlockID();
    if (block < blocks) continue;
    // The index names a block the file does not reach: a copy cut short.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1952,
                   "Log in block beyond the file. BlockID=%u DiskBlockCount=%u\n", block, blocks);
    return kExitNotOpened;
  }
  return 0;
}

bool RevertRoad::EndsAtMark(i64 size) const {
  const FileSegment* segment = File()->segment;
  if (segment == nullptr || size < 0) return false;
  // A mark is a log of no bytes, kept under its own position, or beside the
  // map when a log ends there too.
  const LogList& logs = segment->LogList;
  if (logs.OverlapEndOfFileBlockID != LogList::kNoBlock && logs.OverlapEndOfFilePos == size)
    return true;
  const auto it = logs.Logs().find(static_cast<u64>(size));
  return it != logs.Logs().end() && it.data().Len() == 0;
}

int RevertRoad::CheckOpenedSize() {
  // A negative size is no size at all: an empty target must not pass for a
  // good one.
  if (m_Request.OrigFileSize < 0 || FileSize() < 0) return kExitNotOpened;
  const CompressFile* file = File();
  const i64 headerSize = file->header.FileSize();
  // A container that was not closed cleanly holds at least what its header
  // names; less was cut from it, unless its own index cut the file there
  // after the header was written (an end-of-file mark at that size).
  if (file->header.FileClosed() != 1 && m_Request.OrigFileSize < headerSize &&
      !EndsAtMark(m_Request.OrigFileSize)) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1951,
                   "Recovered file size below header. FileSize=%lld RecoveredFileSize=%lld\n",
                   static_cast<long long>(headerSize),
                   static_cast<long long>(m_Request.OrigFileSize));
    return kExitNotOpened;
  }
  if (const int code = CheckLogsInFile(); code != 0) return code;
  if (m_Request.OrigFileSize != 0) return 0;
  // No read step follows an empty size, so this one loads the index; its
  // reply goes nowhere, as the stage is still the open's.
  if (!ReadStep(0, 0)) return kExitReadFailed;
  if (const int code = CompareWithIndexSize(); code != 0) return code;
  // Only logs that locate bytes contradict the empty size: an end-of-file
  // mark at 0 is the index itself saying the file ends there (a file emptied
  // after it was written keeps that mark in its log list).
  const FileSegment* segment = file->segment;
  u32 logs = 0;
  if (segment != nullptr) {
    for (auto it = segment->LogList.Logs().begin(); it != segment->LogList.Logs().end(); ++it)
      if (it.data().Len() != 0) ++logs;
  }
  if (logs == 0) return 0;
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1953, "Empty file holds data. FileSize=0 LogCount=%u\n", logs);
  return kExitNotOpened;
}

int RevertRoad::ReadPlainFile(StepHooks& hooks) {
  const i64 size = m_Request.OrigFileSize;
  m_Request.RevertStage = RevertRequest::kStageReading;
  m_Request.WriteBasePos = 0;
  for (i64 pos = 0; pos < size; pos += kReadStepSize) {
    const u32 len = pos + (kReadStepSize - 1) < size ? kReadStepSize : static_cast<u32>(size - pos);
    if (!hooks.Before(pos, len)) {
      m_CutShort = true;
      break;
    }
    if (!ReadStep(pos, len)) return kExitReadFailed;
    if (const int code = hooks.After(pos, len); code != 0) return code;
  }
  if (!m_CutShort) {
    if (const int code = CompareWithIndexSize(); code != 0) return code;
  }
  return size == 0 || FileSize() == 0 ? kExitEmptyPlainFile : kExitReverted;
}
