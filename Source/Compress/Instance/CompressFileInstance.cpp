/*
 * Represents one open of a file: it holds the state of that open and forwards sizes, times, locks
 * and share grants to the attached CompressFile. Without one it answers from its own copies or
 * with a fixed value. Static maps shared by the instances track FileIDs: FileIDMap1 (M1) leads
 * from a FileID to its files, FileIDMap2 (M2) holds replaced FileIDs with the opens parked on
 * them. HandleNewFileID starts an update, UpdateFileIDDone or UpdateFileIDRollback ends it, and
 * the timer callback later drops finished M2 entries through the LRU list.
 */
#include "Compress/Instance/CompressFileInstance.h"

#include <cstdio>
#include <string>

#include "Compress/Request/TracePointer.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Utils/Counters.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/ServerPort.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Instance/HeaderReReads.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "Utils/StringUtils.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

// M1. Several files can stand under one FileID, so code that means one file has to compare the
// file pointer too, as FileIDMapErase does.
FileIDMap1Type CompressFileInstance::FileIDMap1;
// M2, keyed by the FileID a file had before an update. An entry carries a count, the update's
// start and done times in clock milliseconds, and the reads parked until it ends.
FileIDMap2Type CompressFileInstance::FileIDMap2;
// Holds iterators into FileIDMap2, appended at the back. When a map entry is erased its element
// must go too, or it keeps an invalid iterator.
FileIDLRUList CompressFileInstance::m_FileIDLRUList;
std::map<u32, FileIDType> CompressFileInstance::s_UpdateDeadlines;
u32 CompressFileInstance::s_NextUpdateDeadline = 0;
u64 CompressFileInstance::s_MaxM2Size = 0;
bool CompressFileInstance::s_MaxM2SizeTaken = false;

namespace {

// The engine's "now": the clock's cached milliseconds, upper half 0.
u64 Now() { return static_cast<u64>(gSystemClock.m_CurrentMsec); }

bool LogLevelReached(int level) { return gSysLog.GroupLevel(LOGFS) >= level; }

// An updated FileID whose update ended longer ago than this leaves M2.
constexpr int kFileIDExpiryMs = 30000;

}  // namespace

void CompressFileInstance::NotBuilt(const char* operation, const void* req) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, kNotBuiltMessage, "%s - not available in this build (req=%p)\n",
                 operation, req);
}

// ---------------------------------------------------------------------------
// Construction and counters

CompressFileInstance::CompressFileInstance(const FileRequest* request) {
  TRQ_MSG(LOGFS, 100, "finst=%p\n", static_cast<void*>(this));
  m_pFile = nullptr;
  ReadOnly = false;
  m_Status = 0;
  m_WriteError = false;
  m_CloseFileWithoutSegment = false;
  // Set before IncCompressFI, which picks the CIFS or NFS counter by it. DecCompressFI reads the
  // same field, so a later change would unbalance those counters.
  m_ProtocolType = static_cast<u8>(request->GetProtocolType());
  IncCompressFI();
  m_SplitFlags = 0;
  SPLIT_PendingList = nullptr;
  // An instance starts as compressed and is counted so. Code that changes FIType has to move the
  // count as well, because the destructor picks the counter to lower by the type it finds then.
  FIType = FI_Type_Compressed;
  m_pFile2 = nullptr;
  m_FileCreatedTime = 0;
  OpenAccessTimeStamp = 0;
  m_FileAccessTime = 0;
  m_FileModifiedTime = 0;
  m_FileChangeTime = 0;
  PendingList = nullptr;
  m_DVInPlaceState = 0;
  m_DVFlags = 0;
  m_TFISetFileTimesPending = false;
  RR_Once = false;
  DVInPlaceIsFirstIO = true;
}

CompressFileInstance::~CompressFileInstance() {
  TRQ_MSG(LOGFS, 100, "finst=%p\n", static_cast<void*>(this));
  if (FIType != FI_Type_Compressed) {
    DecTransparentFI();
  } else {
    DecCompressFI();
  }
  delete[] m_pFileName;
  m_pFileName = nullptr;
  m_FileNameLen = 0;
  delete[] m_pShareName;
  m_pShareName = nullptr;
  m_ShareNameLen = 0;
  // The held-request lists are the instance's own; a release empties them
  // first, so only their shells are left here.
  delete SPLIT_PendingList;
  SPLIT_PendingList = nullptr;
  delete PendingList;
  PendingList = nullptr;
}

// Counts a compressed instance in total and by protocol; types other than 1 and 2 count in the
// total only. The count grows by one per call, so raising the maximum by one keeps it level: at 5
// with a maximum of 5, the next instance makes both 6.
void CompressFileInstance::IncCompressFI() const {
  ++gCounters.CompressFICount;
  if (m_ProtocolType == 1) {
    ++gCounters.CifsFICount;
    if (gCounters.CifsFICount > gCounters.CifsFIMaxCount) ++gCounters.CifsFIMaxCount;
  } else if (m_ProtocolType == 2) {
    ++gCounters.NfsFICount;
    if (gCounters.NfsFICount > gCounters.NfsFIMaxCount) ++gCounters.NfsFIMaxCount;
  }
  TRQ_MSG(LOGFS, 100, "finst=%p CompressFileInstance=%d TransparentFileInstance=%d\n", P(this),
          static_cast<int>(gCounters.CompressFICount),
          static_cast<int>(gCounters.TransparentFICount));
}

void CompressFileInstance::DecCompressFI() const {
  --gCounters.CompressFICount;
  if (m_ProtocolType == 1) {
    --gCounters.CifsFICount;
  } else if (m_ProtocolType == 2) {
    --gCounters.NfsFICount;
  }
  TRQ_MSG(LOGFS, 100, "finst=%p CompressFileInstance=%d TransparentFileInstance=%d\n", P(this),
          static_cast<int>(gCounters.CompressFICount),
          static_cast<int>(gCounters.TransparentFICount));
}

// Transparent instances have one total and no count by protocol, so a switch from compressed needs
// DecCompressFI as well as this call.
void CompressFileInstance::IncTransparentFI() const {
  ++gCounters.TransparentFICount;
  TRQ_MSG(LOGFS, 100, "finst=%p CompressFileInstance=%d TransparentFileInstance=%d\n", P(this),
          static_cast<int>(gCounters.CompressFICount),
          static_cast<int>(gCounters.TransparentFICount));
}

void CompressFileInstance::DecTransparentFI() const {
  --gCounters.TransparentFICount;
  TRQ_MSG(LOGFS, 100, "finst=%p CompressFileInstance=%d TransparentFileInstance=%d\n", P(this),
          static_cast<int>(gCounters.CompressFICount),
          static_cast<int>(gCounters.TransparentFICount));
}

// Sums block figures over the entries of M1 and prints them to standard output. A file with
// several instances counts once for its entry.
void CompressFileInstance::PrintFileCounters() {
  u64 blocks = 0;
  u64 freeBlocks = 0;
  u64 partialBlocks = 0;
  u64 indexBlocks = 0;
  u64 notIndexedFree = 0;
  for (const auto& entry : FileIDMap1) {
    const CompressFile* file = entry.second;
    if (file == nullptr) continue;
    blocks += file->BlockCount;
    freeBlocks += file->FreeBlockCount();
    partialBlocks += file->GetPartialBlockMapSize();
    indexBlocks += file->GetIndexBlockSize();
    notIndexedFree += file->GetNotIndexedFreeBlockSize();
  }
  std::printf("FileInfo:\n");
  std::printf(
      "\tBlockCount=%llu FreeBlockCount=%llu PartialBlockCount=%llu IndexBlockCount=%llu "
      "NotIndexedFreeBlockCount=%llu\n",
      static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(freeBlocks),
      static_cast<unsigned long long>(partialBlocks), static_cast<unsigned long long>(indexBlocks),
      static_cast<unsigned long long>(notIndexedFree));
}

bool CompressFileInstance::LimitExceeded(FileRequest*) const { return false; }
bool CompressFileInstance::LimitExceededCheck(FileRequest*) { return false; }

// ---------------------------------------------------------------------------
// Accessors of the instance's own state

bool CompressFileInstance::CloseFileInProcess() const {
  if (m_CloseFileInProcess) return true;
  if (SPLIT_PendingList != nullptr) return SPLIT_PendingList->m_closeStored;
  return false;
}

u32 CompressFileInstance::GetStatus() { return m_Status; }
void CompressFileInstance::SetStatus(u32 status) { m_Status = status; }
// Looks only at the low byte: 1 sets the error, 0 clears it, and 0x100 clears it as well.
void CompressFileInstance::SetWriteError(int value) { m_WriteError = (value & 0xFF) != 0; }
int CompressFileInstance::IsWriteError() const { return m_WriteError ? 1 : 0; }
bool CompressFileInstance::ReadOnlyOpen() const { return ReadOnly; }
u8 CompressFileInstance::CloseFileWithoutSegment() const {
  return m_CloseFileWithoutSegment ? 1 : 0;
}
void CompressFileInstance::CloseFileWithoutSegment(u8 value) {
  m_CloseFileWithoutSegment = value != 0;
}

bool CompressFileInstance::IsIndexLoadInProgress() const {
  return m_pFile != nullptr && m_pFile->IsIndexLoadInProgress();
}

// Only a compressed instance with a file asks the file. The others return their own FileSize, and
// then neither argument is read.
i64 CompressFileInstance::GetFileSize(FileRequest* req, int flag) const {
  if (FIType != FI_Type_Compressed || m_pFile == nullptr) return FileSize;
  return m_pFile->GetFileSize(req, flag);
}

u64 CompressFileInstance::GetAllocationSize(const FileRequest* req) const {
  if (FIType != FI_Type_Compressed || m_pFile == nullptr) return 0;
  return static_cast<u64>(m_pFile->GetAllocationSize(req));
}

// The file's value wins for an attached compressed instance, since several instances can share
// that file; the own copy serves the others.
i64 CompressFileInstance::GetFileAccessTime() const {
  if (FIType != FI_Type_Compressed || m_pFile == nullptr) return m_FileAccessTime;
  return m_pFile->GetFileAccessTime();
}

i64 CompressFileInstance::GetFileModifiedTime() const {
  if (FIType != FI_Type_Compressed || m_pFile == nullptr) return m_FileModifiedTime;
  return m_pFile->FileModifiedTime;
}

// ---------------------------------------------------------------------------
// File times and block counts. The getters read the attached file; without one
// (the callers never ask then) they answer 0.

i64 CompressFileInstance::GetFileCreatedTime() const {
  return m_pFile != nullptr ? m_pFile->FileCreatedTime : 0;
}

i64 CompressFileInstance::GetFileChangeTime() const {
  if (FIType != FI_Type_Compressed) return m_FileChangeTime;
  return m_pFile != nullptr ? m_pFile->FileChangeTime : 0;
}

i64 CompressFileInstance::GetLastAttribModifiedTime() const {
  return m_pFile != nullptr ? m_pFile->LastSetAttribMTime : 0;
}
i64 CompressFileInstance::GetNewAttribModifiedTime() const {
  return m_pFile != nullptr ? m_pFile->NewAttribModifiedTime : 0;
}
i64 CompressFileInstance::GetStorageModifiedTime() const {
  return m_pFile != nullptr ? m_pFile->StorageModifiedTime : 0;
}
i64 CompressFileInstance::GetStorageLastModifiedTime() const {
  return m_pFile != nullptr ? m_pFile->StorageLastModifiedTime : 0;
}
i64 CompressFileInstance::GetLastFileSize() const {
  return m_pFile != nullptr ? m_pFile->LastFileSize : 0;
}
i64 CompressFileInstance::GetLastFileMTime() const {
  return m_pFile != nullptr ? m_pFile->LastFileMTime : 0;
}
i64 CompressFileInstance::GetSavedFileMTime() const {
  return m_pFile != nullptr ? m_pFile->SavedFileMTime : 0;
}
i64 CompressFileInstance::GetExcelBugModifiedTime() const {
  return m_pFile != nullptr ? m_pFile->ExcelBugModifiedTime : 0;
}
i64 CompressFileInstance::GetFileOpenTimeStamp() const {
  return m_pFile != nullptr ? m_pFile->GetFileOpenTimeStamp() : 0;
}

u32 CompressFileInstance::GetUsedBlocksCount() const {
  return m_pFile != nullptr ? m_pFile->BlockCount : 0;
}
u32 CompressFileInstance::GetFreeBlocksCount() const {
  return m_pFile != nullptr ? m_pFile->FreeBlockCount() : 0;
}
// Block count times block size, free blocks included. Both factors are widened first, because
// 70000 blocks of 65536 bytes already make 4587520000, more than 32 bits hold.
i64 CompressFileInstance::GetUsedFileSize() const {
  if (m_pFile == nullptr) return 0;
  return static_cast<i64>(static_cast<u64>(m_pFile->BlockCount) *
                          static_cast<u64>(m_pFile->header.FileBlockSize()));
}

// Gives the blocks in use, free ones left out, as a percentage of the plain size.
double CompressFileInstance::GetCompressionRatio() const {
  if (m_pFile == nullptr) return 0;
  const i64 plainSize = m_pFile->m_FileSize;
  // A plain size of 0, or -1 while it is unknown, has no ratio.
  if (plainSize <= 0) return 0;
  const u32 usedBlocks = m_pFile->BlockCount - m_pFile->FreeBlockCount();
  const i64 usedBytes = static_cast<i64>(100ULL * m_pFile->header.FileBlockSize() * usedBlocks);
  // The integer division drops the fraction before the cast: 3 used blocks of 1000 bytes for 7000
  // plain bytes give 300000 / 7000 = 42, and a share below one percent gives 0.
  return static_cast<double>(usedBytes / plainSize);
}

u64 CompressFileInstance::GetPendingBuffersSize() const { return 0; }
u32 CompressFileInstance::GetPartBlocksCount() const { return 0; }
u64 CompressFileInstance::GetUnusedSpace() const { return 0; }

bool CompressFileInstance::IsLastFileInstance() const {
  return m_pFile != nullptr && m_pFile->OpenCount() == 1;
}

// The instance's copy is written in either case; the file's time follows only for a compressed
// instance with a file, so a transparent one leaves the file untouched. The next three setters
// work the same way.
void CompressFileInstance::SetFileCreatedTime(i64 value) {
  m_FileCreatedTime = value;
  if (FIType == FI_Type_Compressed && m_pFile != nullptr) m_pFile->FileCreatedTime = value;
}

void CompressFileInstance::SetFileChangeTime(i64 value) {
  m_FileChangeTime = value;
  if (FIType == FI_Type_Compressed && m_pFile != nullptr) m_pFile->FileChangeTime = value;
}

void CompressFileInstance::SetFileAccessTime(i64 value) {
  m_FileAccessTime = value;
  if (FIType == FI_Type_Compressed && m_pFile != nullptr) m_pFile->SetFileAccessTime(value);
}

void CompressFileInstance::SetFileModifiedTime(i64 value, bool keep) {
  m_FileModifiedTime = value;
  if (FIType == FI_Type_Compressed && m_pFile != nullptr) m_pFile->SetFileModifiedTime(value, keep);
}

void CompressFileInstance::SetNewAttribModifiedTime(i64 value) {
  if (m_pFile != nullptr) m_pFile->SetNewAttribModifiedTime(value);
}

void CompressFileInstance::SetStorageModifiedTime(i64 value) {
  if (m_pFile != nullptr) m_pFile->SetStorageModifiedTime(value);
}

void CompressFileInstance::SetStorageModifiedTime() {
  if (m_pFile == nullptr) return;
  // Must come before the next assignment, or the previous time would be lost and both fields would
  // hold the new one.
  m_pFile->StorageLastModifiedTime = m_pFile->StorageModifiedTime;
  m_pFile->StorageModifiedTime = gSystemClock.CurrentFileTime + m_pFile->OpenTimeStamp;
}

void CompressFileInstance::SetExcelBugModifiedTime(i64 value, u32 clientIP) {
  if (m_pFile != nullptr) m_pFile->SetExcelBugModifiedTime(value, clientIP);
}

void CompressFileInstance::SetFileOpenTimeStamp(i64 value) {
  if (FIType != FI_Type_Compressed) {
    // Stores the distance from the clock, not the time itself: value 1500 at clock 1200 gives 300.
    // Once a nonzero distance is stored, later calls change nothing.
    if (OpenAccessTimeStamp == 0 && value != 0) {
      OpenAccessTimeStamp = value - gSystemClock.CurrentFileTime;
    }
    return;
  }
  if (m_pFile != nullptr) m_pFile->SetFileOpenTimeStamp(value);
}

// Stores the value as given and overwrites an earlier one, whereas SetFileOpenTimeStamp subtracts
// the clock. The trace runs first so that it shows the old value.
void CompressFileInstance::SetFileInstanceOpenTimeStamp(i64 value) {
  TRQ_MSG(LOGFS, 100, "OpenAccessTimeStamp=0x%llx OpenTimeStamp=0x%llx VBCurrTime=0x%llx\n",
          static_cast<unsigned long long>(OpenAccessTimeStamp),
          static_cast<unsigned long long>(value),
          static_cast<unsigned long long>(gSystemClock.CurrentFileTime));
  OpenAccessTimeStamp = value;
}

i64 CompressFileInstance::SetLastAttrib() const {
  return m_pFile != nullptr ? m_pFile->SetLastAttrib() : 0;
}

// Gives up this instance's write open. The early return lets OpenCountWrite drop just once however
// often this is called; a second decrement would take away another instance's write open.
void CompressFileInstance::SetReadOnly() {
  if (ReadOnly) return;
  ReadOnly = true;
  if (m_pFile != nullptr) --m_pFile->OpenCountWrite;
}

// ---------------------------------------------------------------------------
// FileID maps

bool CompressFileInstance::IsUpdateFileIDInProgress(const FileIDType& id) {
  const auto it = FileIDMap2.find(id);
  return it != FileIDMap2.end() && it->second.m_count == 1;
}

void CompressFileInstance::AddEntryToFileID_LRU_List(FileIDMap2Type::iterator entry) {
  TRQ_MSG(LOGFS, 100, "finst=%p file=%p iter=%p\n", P(this), P(m_pFile), P(&*entry));
  // A second element for the same entry would keep an iterator to it after the timer has erased
  // the entry through the first one.
  if (entry->second.m_inLRUList) return;
  entry->second.m_inLRUList = true;
  m_FileIDLRUList.push_back(FileIDValue2Helper(entry));
}

// Ends an update normally. The entry stays in M2 with its done time, from which the timer measures
// its age, and is queued for removal before the parked opens are resumed.
void CompressFileInstance::UpdateFileIDDone(FileIDMap2Type::iterator entry) {
  const u64 now = Now();
  entry->second.m_rrHeaderDoneTimeStamp = now;
  if (m_pFile != nullptr) m_pFile->FileIDClock = now;
  AddEntryToFileID_LRU_List(entry);
  // The opens that waited for this update read their header once more.
  HeaderReReads::Resume(entry->second.m_parkedReads);
}

// Ends an update by force when its done stamp is overdue. True means that the entry was changed:
// either its start time was reset or the update was closed. clockMovedBack is set only in the
// first case and is not cleared here, so the caller has to initialise it.
bool CompressFileInstance::isRRHeader_Bug_7329(FileIDMap2Type::iterator entry, u64 timeout,
                                               bool& clockMovedBack) {
  const u64 now = Now();
  FileIDValue2& value = entry->second;
  // Now() fills only the lower 32 bits, so the start time is cut to the same width. If the clock
  // reads less, the wait begins again from the current time.
  if (now < (value.m_rrHeaderStartTimeStamp & 0xFFFFFFFFULL)) {
    TRQ_MSG(LOGFS, 50, "Clock moved back: STS=0x%llx CTS=0x%lx\n",
            static_cast<unsigned long long>(value.m_rrHeaderStartTimeStamp),
            static_cast<unsigned long>(now));
    clockMovedBack = true;
    value.m_rrHeaderStartTimeStamp = now;
    return true;
  }
  // Nothing can time out when no update is counted, when it is already done, or when the start
  // lies ahead. The last test also keeps the unsigned subtraction below from wrapping.
  if (value.m_count <= 0 || value.m_rrHeaderDoneTimeStamp != 0 ||
      value.m_rrHeaderStartTimeStamp > now) {
    return false;
  }
  // The limit itself still passes: with start 1000 and timeout 5000, clock 6000 returns false and
  // 6001 ends the update.
  if (now - value.m_rrHeaderStartTimeStamp <= timeout) return false;
  // The closing steps of UpdateFileIDDone follow, with the count also reset so that
  // IsUpdateFileIDInProgress turns false.
  value.m_count = 0;
  value.m_rrHeaderDoneTimeStamp = now;
  if (m_pFile != nullptr) m_pFile->FileIDClock = now;
  TRQ_MSG(LOGFS, 50,
          "Simulate Update FileID done: M2=%s DTS=0x%llx STS=0x%llx count=%d "
          "FileIDUpdateTimeStamp=0x%llx\n",
          FileIDText(entry->first).text,
          static_cast<unsigned long long>(value.m_rrHeaderDoneTimeStamp),
          static_cast<unsigned long long>(value.m_rrHeaderStartTimeStamp),
          static_cast<int>(value.m_count),
          static_cast<unsigned long long>(m_pFile != nullptr ? m_pFile->FileIDClock : 0));
  AddEntryToFileID_LRU_List(entry);
  HeaderReReads::Resume(value.m_parkedReads);
  return true;
}

// Chooses among files that share a FileID. Returns 1 with the iterator at the accepted file, or 0
// when none is accepted. The iterator moves past rejected files, so after a 0 it may stand at
// another FileID or at the end of the map; callers have to check it before use.
int CompressFileInstance::HandleMultipleFileID(FileIDMap1Type::iterator& it, FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p\n", P(req), P(this));
  for (;;) {
    if (it == FileIDMap1.end()) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1635,
                     "HandleMultipleFileID: mutipleFileIt_i == FileIDMap1.end()\n");
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      return 0;
    }
    CompressFile* file = it->second;
    if (file == nullptr) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1636, "HandleMultipleFileID: pCompressFile == NULL\n");
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      return 0;
    }
    if (file->FileModifiedTime == 0) return 1;
    TRQ_MSG(LOGFS, 200,
            "req=%p finst=%p file3=%p fileMT=0x%llx fileSMT=0x%llx fileLMT=0x%llx "
            "fileLAMT=0x%llx fileNAMT=0x%llx fileSavedMT=0x%llx\n",
            P(req), P(this), P(file), static_cast<unsigned long long>(file->FileModifiedTime),
            static_cast<unsigned long long>(file->StorageModifiedTime),
            static_cast<unsigned long long>(file->LastFileMTime),
            static_cast<unsigned long long>(file->LastSetAttribMTime),
            static_cast<unsigned long long>(file->NewAttribModifiedTime),
            static_cast<unsigned long long>(file->SavedFileMTime));

    const i64 accessTime = file->GetFileAccessTime();
    const i64 candidates[] = {file->FileModifiedTime,   file->StorageModifiedTime,
                              file->LastFileMTime,      file->SavedFileMTime,
                              file->LastSetAttribMTime, file->NewAttribModifiedTime};
    bool match = false;
    for (const i64 t : candidates) {
      if (req->Server->CompareFileTimes(req, accessTime, t) != 0) {
        TRQ_MSG(LOGFS, 200, "Modify time=0x%llx %s\n", static_cast<unsigned long long>(t),
                FileIDText(it->first).text);
        match = true;
        break;
      }
    }
    // A recent MultipleFileIDTimeStamp stands in for a matching time: with stamp 10000 the file
    // matches up to clock 39999 and no longer at 40000. A stamp ahead of the clock also matches,
    // and testing that first avoids an unsigned wrap.
    if (!match) {
      const u64 now = Now();
      const u64 stamp = static_cast<u64>(file->MultipleFileIDTimeStamp);
      if (stamp > now || now - stamp <= 29999) match = true;
    }

    // A snapshot is not accepted on a match but goes on to the tests below. For other files the
    // NFS comparison, when switched on and an NFS open exists, has the last word and can return 0
    // without trying further files.
    if (match && !file->IsSnapshot(req)) {
      if (gCfgParams.CheckNFSFileID != 0) {
        FileRequest* nfsRequest = file->GetFileOpenNFSRequest();
        if (nfsRequest != nullptr) {
          return req->Server->CompareNFSFileID(req, nfsRequest) != 0 ? 1 : 0;
        }
      }
      return 1;
    }
    if (file->IsOptimizeActive()) {
      TRQ_MSG(LOGFS, 200, "File optimized now=0x%llx %s\n", static_cast<unsigned long long>(Now()),
              FileIDText(it->first).text);
      return 1;
    }
    if (file->MTValidity == 0) {
      TRQ_MSG(LOGFS, 200, "MT is not valid - ExcelBugModifiedTime=0x%llx %s\n",
              static_cast<unsigned long long>(file->ExcelBugModifiedTime),
              FileIDText(it->first).text);
      return 1;
    }
    // The file's modified time stands and matched nothing: the next file
    // under the same FileID is tried.
    TRQ_MSG(LOGFS, 200, "MT is not valid fileMT=0x%llx %s\n",
            static_cast<unsigned long long>(file->FileModifiedTime), FileIDText(it->first).text);

    // Copied before the step, since the iterator shows the next entry's key afterwards. Equal keys
    // are neighbours in the map, so the first different key ends the search.
    const FileIDType key = it->first;
    ++it;
    if (it == FileIDMap1.end() || !FileIDCmp::isEqual(it->first, key)) return 0;
  }
}

// Takes one file's entry out of M1 and, on request, the M2 entry of its previous FileID. A return
// of 0 means that this file was not in M1 under the FileID, and then M2 is left alone too.
int CompressFileInstance::FileIDMapErase(const FileIDType& id, CompressFile* file,
                                         bool alsoDropPrevious) {
  // Opens waiting on a dropped previous FileID read again once the file is out
  // of M1.
  HeaderReReads::Batch batch;
  auto range = FileIDMap1.equal_range(id);
  auto found = FileIDMap1.end();
  // Erasing by key would also remove other files with this FileID, so the entry is found by its
  // file pointer.
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == file) {
      found = it;
      break;
    }
  }
  if (found == FileIDMap1.end()) {
    const FileIDText text(&id);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1603,
                   "FileIDMapErase() - Failed to remove FileID=%s / finst=%p\n", text.text,
                   static_cast<void*>(file));
    return 0;
  }
  if (alsoDropPrevious && file != nullptr && file->PrevFileID != nullptr) {
    const auto previous = FileIDMap2.find(*file->PrevFileID);
    if (previous != FileIDMap2.end()) {
      // An entry in the LRU list is left to the timer: erasing it here would leave the list with
      // an invalid iterator.
      if (previous->second.m_inLRUList) {
        gSysLog.LogMsg(LOGFS, LOG_ERROR, 1601,
                       "FileIDMapErase() - m_pPrevFileID value found in LRU list\n");
      } else {
        TRQ_MSG(LOGFS, 200, "Removing FileID from M2=%s M2 DTS=0x%llx STS=0x%llx M2 count=%d\n",
                FileIDText(previous->first).text,
                static_cast<unsigned long long>(previous->second.m_rrHeaderDoneTimeStamp),
                static_cast<unsigned long long>(previous->second.m_rrHeaderStartTimeStamp),
                static_cast<int>(previous->second.m_count));
        EraseUpdatedFileID(previous);
      }
    }
  }
  TRQ_MSG(LOGFS, 200, "Removing FileID from M1=%s\n", FileIDText(id).text);
  FileIDMap1.erase(found);
  return 1;
}

// Undoes HandleNewFileID after a failed update: M1 leads from the previous FileID to the file
// again, an M2 entry with count 0 is dropped, and the header gets the previous FileID back. The
// entry may be gone on return, so the caller must not use the iterator again.
void CompressFileInstance::UpdateFileIDRollback(FileIDMap2Type::iterator entry, int state) {
  // The opens that waited for this update read their header once more, after
  // the maps are back; an update of the same FileID still in flight parks
  // them again.
  HeaderReReads::Batch batch;
  HeaderReReads::Resume(entry->second.m_parkedReads);
  CompressFile* file = m_pFile;
  if (file == nullptr || file->PrevFileID == nullptr) {
    // Nothing to roll back to: the FileID of an unattached instance, or of a
    // file that never had an update, cannot have been changed.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1691,
                   "UpdateFileIDRollback(%s) - no file or no previous FileID (finst=%p)\n",
                   FileStateToString(state), static_cast<void*>(this));
    return;
  }
  const FileIDType current = file->header.FileID();
  const FileIDType previous = *file->PrevFileID;
  if (LogLevelReached(LOG_REPORT)) {
    const FileIDText currentText(&current);
    const FileIDText previousText(&previous);
    gSysLog.LogMsg(LOGFS, LOG_REPORT, 0,
                   "State(%s) - failed to update FileID=%s / rollback to FileID=%s \n",
                   FileStateToString(state), currentText.text, previousText.text);
  }
  TRQ_MSG(LOGFS, 100, "Removing new FileID from M1=%s finst=%p\n", FileIDText(current).text,
          P(this));
  // The last argument is false because the M2 entry is handled below by its count. If the file is
  // not under the new FileID, the rollback stops here with the header unchanged.
  if (FileIDMapErase(current, file, false) == 0) {
    if (LogLevelReached(LOG_REPORT)) {
      const FileIDText currentText(&current);
      gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "UpdateFileIDRollback - Failed to remove FileID=%s \n",
                     currentText.text);
    }
    return;
  }
  TRQ_MSG(LOGFS, 150, "Inserting prev FileID M1=%s finst=%p\n", FileIDText(previous).text, P(this));
  FileIDMap1.insert(FileIDMap1Type::value_type(previous, file));
  if (entry->second.m_count == 0) {
    if (entry->second.m_inLRUList) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1644,
                     "UpdateFileIDRollback(%s) - m_pPrevFileID value found in LRU list\n",
                     FileStateToString(state));
    } else {
      TRQ_MSG(LOGFS, 100, "Removing prev FileID M2=%s\n", FileIDText(previous).text);
      EraseUpdatedFileID(entry);
    }
  }
  file->header.SetFileID(previous);
}

// Moves the file in M1 from the old FileID to the new one. With keepOld the old FileID is also
// noted in M2, where IsUpdateFileIDInProgress looks it up. The header's own FileID is not written
// here.
void CompressFileInstance::HandleNewFileID(const FileIDType& oldId, const FileIDType& newId,
                                           bool keepOld) {
  // Copies: the arguments may live in the file that is re-keyed.
  const FileIDType oldKey = oldId;
  const FileIDType newKey = newId;
  TRQ_MSG(LOGFS, 100, "finst=%p header=%p\n", P(this), P(m_pHeader));
  TRQ_MSG(LOGFS, 150, "Removing Old FileID from M1=%s finst=%p\n", FileIDText(oldKey).text,
          P(this));
  if (FileIDMapErase(oldKey, m_pFile, false) == 0) {
    const FileIDText text(&oldKey);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1640, "UpdateNewFileID - Failed to remove FileID=%s\n",
                   text.text);
    return;
  }
  TRQ_MSG(LOGFS, 150, "Inserting new FileID M1=%s finst=%p\n", FileIDText(newKey).text, P(this));
  FileIDMap1.insert(FileIDMap1Type::value_type(newKey, m_pFile));
  if (!keepOld) return;
  // try_emplace keeps an entry left by an earlier update. Its count goes on from the old value,
  // while the start time is set anew, so the timeout in isRRHeader_Bug_7329 runs from the latest
  // update.
  auto result = FileIDMap2.try_emplace(oldKey);
  FileIDValue2& value = result.first->second;
  if (!result.second) value.m_rrHeaderDoneTimeStamp = 0;
  ++value.m_count;
  value.m_rrHeaderStartTimeStamp = Now();
  TRQ_MSG(LOGFS, 150, "Inserting Old FileID M2 DTS=0x%llx STS=0x%llx M2 count=%d\n",
          static_cast<unsigned long long>(value.m_rrHeaderDoneTimeStamp),
          static_cast<unsigned long long>(value.m_rrHeaderStartTimeStamp),
          static_cast<int>(value.m_count));
}

// Tells whether this instance can serve for checking a FileID. A null request or a missing file
// skips its own test only. The close flag is read directly, so a close merely stored in the split
// list does not count, unlike in CloseFileInProcess.
bool CompressFileInstance::FI_4_FileIDVerification(const FileRequest* req) const {
  if (m_pFile != nullptr && m_pFile->ClosedOnError != 0) return false;
  if (req != nullptr && req->IsServerConnectionClosed()) return false;
  return !m_CloseFileInProcess;
}

int CompressFileInstance::FileIDTimerHandlerCallback(void*) {
  if (!s_MaxM2SizeTaken) {
    // Taken at the first call only, so later changes of the settings have no effect. Both parts
    // are widened before the addition to keep the sum from overflowing 32 bits.
    s_MaxM2Size =
        static_cast<u64>(gCfgParams.FileIDAgeMs1) + static_cast<u64>(gCfgParams.FileIDAgeMs2);
    s_MaxM2SizeTaken = true;
  }
  const u64 maxM2Size = s_MaxM2Size;
  const u64 now = Now();
  TRQ_MSG(LOGFS, 100, "M2 size=%ld FileIDLRUList_empty=%d maxM2Size=%d cur_time=0x%lx\n",
          static_cast<long>(FileIDMap2.size()), m_FileIDLRUList.empty() ? 1 : 0,
          static_cast<int>(maxM2Size), static_cast<unsigned long>(now));
  HeaderReReads::Batch batch;
  // Removes entries from the front, where the earliest queued ones stand, and stops at the first
  // that is neither expired nor in excess of the limit. Updates still running count in the size of
  // M2 but, if not in this list, cannot be removed here.
  for (auto element = m_FileIDLRUList.begin(); element != m_FileIDLRUList.end();) {
    const FileIDMap2Type::iterator entry = element->It();
    const u64 doneTime = entry->second.m_rrHeaderDoneTimeStamp;
    if (doneTime == 0 && LogLevelReached(LOG_REPORT)) {
      gSysLog.LogMsg(LOGFS, LOG_REPORT, 0, "m_rrHeaderDoneTimeStamp=0\n");
    }
    // An entry done at 1000 stays at clock 31000 and expires at 31001. A done time ahead of the
    // clock does not expire, and the first test keeps the subtraction from wrapping.
    const bool expired = doneTime <= now && now - doneTime > kFileIDExpiryMs;
    if (!expired && FileIDMap2.size() <= maxM2Size) break;
    TRQ_MSG(LOGFS, 200,
            "FileID erase from M2=%s cur_timestamp=0x%lx M2 DTS=0x%llx STS=0x%llx treshold=%d "
            "iter=%p\n",
            FileIDText(entry->first).text, static_cast<unsigned long>(now),
            static_cast<unsigned long long>(doneTime),
            static_cast<unsigned long long>(entry->second.m_rrHeaderStartTimeStamp),
            kFileIDExpiryMs, P(&*entry));
    EraseUpdatedFileID(entry);
    // The element's iterator became invalid with the erase above, so the element goes at once; the
    // entry must not be read from here on.
    element = m_FileIDLRUList.erase(element);
  }
  return 0;
}

int CompressFileInstance::RegisterFileIDTimer() { return 1; }

// Removes an M2 entry and resumes the opens parked on it. It does not touch the LRU list: callers
// either make sure that the entry is not in it or drop the element themselves.
void CompressFileInstance::EraseUpdatedFileID(FileIDMap2Type::iterator entry) {
  std::list<FileRequest*> parked;
  // The list is moved out because the erase destroys the entry that owns it. Resuming afterwards
  // means that those opens no longer find the old entry.
  parked.swap(entry->second.m_parkedReads);
  FileIDMap2.erase(entry);
  HeaderReReads::Resume(parked);
}

// Prints the instances of each file in M1 to standard output. Files without instances are skipped,
// and the file an instance points to is printed beside the one from the map, so a difference
// between them would show.
void CompressFileInstance::FileIDMapPrint() {
  std::printf("FileInfo:\n");
  for (const auto& entry : FileIDMap1) {
    CompressFile* file = entry.second;
    if (file == nullptr || file->m_FileInstanceList.empty()) continue;
    const std::string fileID =
        StringUtils::Stream2HexAsciiConvert(entry.first.bytes, sizeof(entry.first.bytes), false);
    for (CompressFileInstance* finst : file->m_FileInstanceList) {
      CompressFile* attached = finst->m_pFile;
      const std::string name =
          StringUtils::Unicode2AsciiConvert(finst->m_pFileName, finst->m_FileNameLen);
      std::printf("\tfile=%p fino=%llu finst=%p file=%p segment=%p fileid=%s name=%s namelen=%u\n",
                  static_cast<void*>(file), static_cast<unsigned long long>(file->OpenCount()),
                  static_cast<void*>(finst), static_cast<void*>(attached),
                  attached != nullptr ? static_cast<void*>(attached->segment) : nullptr,
                  fileID.c_str(), name.c_str(), static_cast<unsigned>(finst->m_FileNameLen));
      std::printf(
          "\t\tfilesize=%llu disksize=%llu\n",
          attached != nullptr ? static_cast<unsigned long long>(attached->m_FileSize) : 0ULL,
          attached != nullptr ? static_cast<unsigned long long>(attached->DiskFileSize) : 0ULL);
    }
  }
}

void FileIDMapPrint() { CompressFileInstance::FileIDMapPrint(); }

void CompressFileInstance::PrintPendingLists() {
  if (m_pFile != nullptr) m_pFile->PrintPendingLists();
}

// ---------------------------------------------------------------------------
// Byte-range locks and share modes: the file decides (and answers through the
// server endpoint for locks); the instance only forwards.

// Locks belong to the file: an instance that is not attached to one has none
// to take or give back, and refuses.
void CompressFileInstance::RefuseLockWithoutFile(const char* operation, FileRequest* req) {
  gSysLog.LogMsg(LOGFS, LOG_ERROR, kLockWithoutFileMessage,
                 "%s - instance without a file (finst=%p req=%p)\n", operation,
                 static_cast<void*>(this), static_cast<void*>(req));
  // The request still needs an answer, and the 0 carries the refusal to the endpoint.
  req->Server->HandleLockFileDone(req, 0);
}

// Returns 1 with or without a file, because the request has been passed on either way; the outcome
// of the lock does not show in the return value. UnlockFile does the same.
int CompressFileInstance::LockFile(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 1);
  if (m_pFile == nullptr) {
    RefuseLockWithoutFile("LockFile", req);
    return 1;
  }
  m_pFile->LockFile(req);
  return 1;
}

int CompressFileInstance::UnlockFile(FileRequest* req) {
  TRQ_SCOPE(LOGFS, 1);
  if (m_pFile == nullptr) {
    RefuseLockWithoutFile("UnlockFile", req);
    return 1;
  }
  m_pFile->UnlockFile(req);
  return 1;
}

// Answers 0 for a request that is not an open command, before the file is looked at, and for an
// instance without a file. A nonzero answer from the file becomes 1.
int CompressFileInstance::GrantOpen(const FileRequest* req, u64 id) {
  TRQ_SCOPE(LOGFS, 1);
  if (req->IsOpenCommand() == 0) return 0;
  if (m_pFile == nullptr) return 0;
  return m_pFile->GrantOpen(req, id) != 0 ? 1 : 0;
}

// Without a file nothing is granted. Unlike GrantOpen, this method and GrantWrite do not look at
// the kind of request.
int CompressFileInstance::GrantRead(FileRequest* req, u64 id) {
  TRQ_SCOPE(LOGFS, 1);
  if (m_pFile == nullptr) return 0;
  return m_pFile->GrantRead(req, id) != 0 ? 1 : 0;
}

int CompressFileInstance::GrantWrite(FileRequest* req, u64 id) {
  TRQ_SCOPE(LOGFS, 1);
  if (m_pFile == nullptr) return 0;
  return m_pFile->GrantWrite(req, id) != 0 ? 1 : 0;
}

// Passes the same kind of request and id pair to the file as the grant methods do; without a file
// there is no share to remove.
void CompressFileInstance::RemoveShare(const FileRequest* req, u64 id) {
  TRQ_SCOPE(LOGFS, 1);
  if (m_pFile != nullptr) m_pFile->RemoveShare(req, id);
}
