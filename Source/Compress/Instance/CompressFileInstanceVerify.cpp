// The FileID verification of CompressFileInstance: a FileID update of an open
// file whose header write failed may still have reached the container, so an
// instance of the file reads the header again (state 15) and the update is
// marked done or rolled back by what that header holds. The verification
// never fails an instance; it only settles the FileID maps.
//
// The verification read holds its instance with one internal I/O taken by
// the update's completion and gives it back when it has settled the maps; its
// request is a duplicate of the instance's opening request, released by the
// read's completion.
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "Compress/Instance/HeaderReReads.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

bool LogLevelReached(int level) { return gSysLog.GroupLevel(LOGFS) >= level; }

// The operation whose verification step the read's points report.
constexpr const char* kRead = "HandleReadFileDone";

}  // namespace

int CompressFileInstance::VerifyFailedFileIDUpdate(FileRequest* req,
                                                   FileIDMap2Type::iterator entry) {
  CompressFileInstance* verifier = FI_4_FileIDVerification(req) ? this : nullptr;
  if (verifier == nullptr && m_pFile != nullptr) verifier = m_pFile->FI_4_FileIDVerification();
  // The verification reads with a copy of the verifier's opening request; an
  // instance that has none left cannot read.
  if (verifier != nullptr && verifier->OpenRequest == nullptr) verifier = nullptr;
  if (verifier == nullptr) {
    TRQ_MSG_IN("HandleWriteFileDone", LOGFS, 100, "There is no FI for FileID verification.\n");
    UpdateFileIDRollback(entry, CFS_UpdateFileID);
    return 0;
  }
  TRQ_MSG_IN("HandleWriteFileDone", LOGFS, 100, "FileID verification req=%p finst=%p file=%p\n",
             P(req), P(verifier), P(verifier->m_pFile));
  StopInternalIO(true);
  entry->second.m_count = 1;
  entry->second.m_rrHeaderDoneTimeStamp = 0;
  FileRequest* read = verifier->OpenRequest->Duplicate();
  read->State = CFS_UpdateFileID_Verification;
  read->ParentRequest = verifier->OpenRequest;
  verifier->StartInternalIO(true);
  ++gCounters.FileIDVerificationReads;
  verifier->ReadHeader(read);
  req->Release();
  StopInternalIO(true);
  return 1;
}

int CompressFileInstance::HandleVerificationReadDone(FileRequest* req, int succeed, u32 dataLen) {
  HeaderReReads::Batch batch;
  StartInternalIO(true);
  FileHeaderStruct header;
  const u32 mark = m_pHeader != nullptr ? LittleEndian::Get32(m_pHeader) : 0;
  if (m_pHeader != nullptr) FileHeaderStruct::FromSector(m_pHeader, kHeaderSize, &header);
  TRQ_MSG_IN(kRead, LOGFS, 200, "finst=%p header=%p BL=0x%x FileClosed=%d\n", P(this), P(m_pHeader),
             static_cast<unsigned>(header.BlockLength()), static_cast<int>(header.FileClosed()));
  if (m_pHeader == nullptr || mark != FileHeaderStruct::kCompressMark || succeed == 0 ||
      dataLen < FileHeaderStruct::kSectorSize) {
    if (LogLevelReached(LOG_WARNING))
      gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                     "%s,%d: FileID verification failed (cmp=0x%x succeed=%d datalen=%d).\n",
                     "HandleReadFileDone", __LINE__, mark, succeed, static_cast<int>(dataLen));
    // Nothing of the new header is known: the file is taken to carry its
    // previous FileID still.
    if (m_pFile != nullptr && m_pFile->PrevFileID != nullptr)
      header.SetFileID(*m_pFile->PrevFileID);
  }
  if (!VerifyFileHeader(req, &header) && LogLevelReached(LOG_WARNING))
    gSysLog.LogMsg(LOGFS, LOG_WARNING, 0,
                   "%s,%d: FileID verification failed (cmp=0x%x succeed=%d datalen=%d).\n",
                   "HandleReadFileDone", __LINE__, mark, succeed, static_cast<int>(dataLen));
  req->Release();

  const FileIDType id = header.FileID();
  if (const auto updated = FileIDMap2.find(id); updated != FileIDMap2.end()) {
    // The container still carries the identity the update replaced.
    TRQ_MSG_IN(kRead, LOGFS, 100, "FileID found M2=%s\n", FileIDText(id).text);
    TRQ_MSG_IN(kRead, LOGFS, 100, "FileID %s verification succeed - rollback.\n",
               FileIDText(id).text);
    --updated->second.m_count;
    UpdateFileIDRollback(updated, CFS_UpdateFileID_Verification);
  } else {
    TRQ_MSG_IN(kRead, LOGFS, 100, "FileID not found M2=%s\n", FileIDText(id).text);
    if (FileIDMap1.find(id) == FileIDMap1.end()) {
      if (LogLevelReached(LOG_WARNING))
        gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "%s,%d: FileID verification failed.\n",
                       "HandleReadFileDone", __LINE__);
      EndUnsettledVerification();
    } else {
      TRQ_MSG_IN(kRead, LOGFS, 100, "FileID found M1=%s\n", FileIDText(id).text);
      SettleVerifiedFileID(id);
    }
  }
  ReleaseFileHeader();
  StopInternalIO(true);
  if (m_pFile != nullptr) m_pFile->ResumePendingWriteHeader();
  StopInternalIO(true);
  return 1;
}

void CompressFileInstance::SettleVerifiedFileID(const FileIDType& id) {
  const FileIDType* previous = m_pFile != nullptr ? m_pFile->PrevFileID : nullptr;
  const auto entry = previous != nullptr ? FileIDMap2.find(*previous) : FileIDMap2.end();
  if (entry == FileIDMap2.end()) {
    if (LogLevelReached(LOG_WARNING)) {
      const FileIDType none{};
      const FileIDText text(previous != nullptr ? previous : &none);
      gSysLog.LogMsg(LOGFS, LOG_WARNING, 0, "%s,%d: FileID(%s) verification failed.\n",
                     "HandleReadFileDone", __LINE__, text.text);
    }
    return;
  }
  // The container carries the new identity: the update went through.
  --entry->second.m_count;
  UpdateFileIDDone(entry);
  if (LogLevelReached(LOG_REPORT)) {
    const FileIDText text(id);
    gSysLog.LogMsg(LOGFS, LOG_REPORT, 0,
                   "FileID verification succeed - Stopped to update FileID file %p --> [%s].\n",
                   P(m_pFile), text.text);
  }
  TRQ_MSG_IN(kRead, LOGFS, 100,
             "FileID verification succeed - Stopped to update FileID file %p --> [%s].\n",
             P(m_pFile), FileIDText(id).text);
}

void CompressFileInstance::EndUnsettledVerification() {
  if (m_pFile == nullptr || m_pFile->PrevFileID == nullptr) return;
  const auto entry = FileIDMap2.find(*m_pFile->PrevFileID);
  if (entry == FileIDMap2.end() || entry->second.m_count <= 0) return;
  --entry->second.m_count;
  HeaderReReads::Resume(entry->second.m_parkedReads);
}
