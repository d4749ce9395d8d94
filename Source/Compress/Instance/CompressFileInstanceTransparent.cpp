// The transparent road of CompressFileInstance: plain files attached to the
// process's one TransparentFile, their close and set-file-times steps, and
// the stream-name test.
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/StoragePort.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "Compress/Request/SplitFileReqDataHelper.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Compress/File/TransparentFile.h"
#include "Utils/trq_sequence/TracePoint.h"

// Attaches instances to one shared file object kept in this static map, which is created on the
// first attach and can be deleted once its open count is back at zero. OpenTransparentFile and
// ConnectTransparentFI both go through OpenningTransparentFile, which settles type, counters and
// split flags before it attaches; the former then also opens the file. A close is queued, parked
// behind internal I/O, passed to the file or completed on the spot, tested in that order.
std::map<u32, TransparentFile*> CompressFileInstance::storageIP2TransparentFileMap_;

namespace {

// Storage address under which every plain file is attached.
constexpr u32 kTransparentKey = 0;
constexpr u8 kDVInPlaceReopening = 53;

}  // namespace

bool CompressFileInstance::IsStreamFile(const FileRequest* req) {
  if (req->GetProtocolType() != 1) return false;
  TRQ_SCOPE(LOGFS, 1);
  const u8* name = req->FileName();
  const u32 length = req->FileNameLen();
  const bool wide = req->IsUnicode() != 0;
  u32 componentLength = 0;
  u32 componentOffset = 0;
  // Length and offset are both used below as byte counts, for wide names too.
  StringUtils::ExtractShareName(name, length, &componentLength, &componentOffset, wide);
  if (name == nullptr || componentLength == 0) return false;
  const u8* component = name + componentOffset;
  for (u32 i = 0; i < componentLength; ++i) {
    if (component[i] != 0x3A) continue;
    if (!wide) {
      TRQ_MSG(LOGFS, 200, "Stream File\n");
      return true;
    }
    // In UTF-16 only the unit 0x003A is a colon; a 0x3A byte that ends the
    // component has no second byte to make it one.
    if (i + 1 >= componentLength) return false;
    // The low byte comes first: bytes 3A 00 are a colon, while 3A 04 are another character and the
    // scan goes on.
    if (component[i + 1] == 0) {
      TRQ_MSG(LOGFS, 200, "Stream File\n");
      return true;
    }
  }
  return false;
}

void CompressFileInstance::OpenningTransparentFile(FileRequest* req) {
  // During an in-place reopen the type, counters, split flags and attachment all stay as they are.
  if (m_DVInPlaceState == kDVInPlaceReopening) return;
  if (FIType == FI_Type_Compressed) FIType = FI_Type_Transparent;
  DecCompressFI();
  IncTransparentFI();
  m_SplitFlags &= static_cast<u8>(~(kSplitMode | kSplitPrimary | kDisableSplit));
  // An instance that already has a file keeps it and takes no second open count.
  if (m_pFile != nullptr) return;
  // A zero server ID is only logged. The attach still goes ahead, because the lookup uses the
  // constant key and not the request's ID.
  if (req->GetServerID() == 0) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1645, "OpenTransparentFile - server ID=0\n");
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
  }
  auto entry = storageIP2TransparentFileMap_.find(kTransparentKey);
  if (entry == storageIP2TransparentFileMap_.end()) {
    entry = storageIP2TransparentFileMap_.emplace(kTransparentKey, nullptr).first;
    entry->second = new TransparentFile(kTransparentKey);
    if (gSysLog.GroupLevel(LOGFS) >= LOG_LOG)
      gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Transparent file was created for ID: '%s'\n",
                     StringUtils::IP2Str(kTransparentKey));
  }
  m_pFile = entry->second;
  // This count is what keeps DeleteTransparentFileWhenUnused from deleting the object under an
  // attached instance.
  m_pFile->IncOpenCount(this);
}

void CompressFileInstance::DeleteTransparentFileWhenUnused(TransparentFile* file) {
  if (file->OpenCount() != 0) return;
  const u32 key = file->ServerID;
  if (gSysLog.GroupLevel(LOGFS) >= LOG_LOG)
    gSysLog.LogMsg(LOGFS, LOG_LOG, 0, "Transparent file was deleted ID: '%s'\n",
                   StringUtils::IP2Str(key));
  // The entry goes before the object, so a later attach finds no stale pointer and creates a new
  // object.
  storageIP2TransparentFileMap_.erase(key);
  delete file;
}

// The file argument is only tested for null. Null clears m_pFile so that the shared object is
// attached; otherwise an existing m_pFile is kept and opened.
int CompressFileInstance::OpenTransparentFile(FileRequest* req, TransparentFile* file) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p\n", static_cast<void*>(req),
          static_cast<void*>(this), static_cast<void*>(file));
  if (file == nullptr) m_pFile = nullptr;
  OpenningTransparentFile(req);
  if (m_pHeader != nullptr) ReleaseFileHeader();
  if (m_pFile == nullptr) {
    // Only an instance in an in-place reopen is left unattached; its
    // conversion carries the open on.
    return 1;
  }
  return m_pFile->OpenFile(req, FileSize);
}

void CompressFileInstance::ConnectTransparentFI(FileRequest* req) {
  TRQ_MSG(LOGFS, 100, "req=%p finst=%p file=%p\n", static_cast<void*>(req),
          static_cast<void*>(this), static_cast<void*>(m_pFile));
  OpenningTransparentFile(req);
}

int CompressFileInstance::CloseTransparentFile(FileRequest* req) {
  TRQ_MSG(LOGFS, 100,
          "req=%p finst=%p file=%p fh=0x%llx-0x%llx InternalIO=%d PendingList=%p "
          "dvDelayedReopen=%d dvDelayedReopenPrev=%d\n",
          static_cast<void*>(req), static_cast<void*>(this), static_cast<void*>(m_pFile),
          static_cast<unsigned long long>(m_FileHandle.First),
          static_cast<unsigned long long>(m_FileHandle.Second), InternalIO,
          static_cast<void*>(PendingList), DVFlag(kDVDelayedReopen), DVFlag(kDVDelayedReopenPrev));
  // A close queued here returns before the closing mark is set, so the instance does not count as
  // closing yet.
  if (PendingList != nullptr) {
    PendingList->push_back(
        SplitFileReqDataHelper(req, SplitFileReqDataHelper::kClose, 0, 0, nullptr));
    return 1;
  }
  // Set ahead of the internal I/O test, so even a parked close makes the split start and reopen
  // steps turn this instance away.
  m_CloseFileInProcess = true;
  if (InternalIO != 0) {
    ClosePendingRequest = req;
    // The parked request needs its own reference to outlive the caller's.
    req->AddRef();
    return 1;
  }
  if (!req->IsServerConnectionClosed() && m_pFile != nullptr) {
    m_pFile->CloseFile(req);
    return 1;
  }
  if (req->IsServerConnectionClosed())
    TRQ_MSG(LOGFS, 100, "ServerConnectionClosed req=%p finst=%p\n", static_cast<void*>(req),
            static_cast<void*>(this));
  // Reached when the connection is gone or no file is attached; the file's own CloseFile is then
  // skipped.
  HandleCloseFileDone(req, 0);
  return 1;
}

int CompressFileInstance::TFISetFileTimes(FileRequest* req) {
  // Set before the call is issued, so that a completion arriving during it can clear the mark
  // through TFISetFileTimesDone without it being set again afterwards.
  m_TFISetFileTimesPending = true;
  req->IsTFISetFileTimes = 1;
  const u64 handle = req->finst != nullptr ? req->finst->m_FileHandle.Second : 0;
  const int issued = req->Client->SetFileTimes(req, handle);
  if (issued != 0) return issued;
  // A zero result means nothing was issued, so the attached file's completion is run directly with
  // 0.
  if (m_pFile != nullptr) m_pFile->HandleSetFileTimesDone(req, 0);
  return 0;
}

void CompressFileInstance::TFISetFileTimesDone(FileRequest*) { m_TFISetFileTimesPending = false; }

void CompressFileInstance::DumpStorageIP2TransparentFile() {
  for (const auto& entry : storageIP2TransparentFileMap_)
    gSysLog.SysLogMsg(LOGFS, LOG_ERROR, "[%d --> %p]\n", static_cast<int>(entry.first),
                      static_cast<void*>(entry.second));
}
