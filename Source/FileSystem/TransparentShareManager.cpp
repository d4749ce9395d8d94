/*
 * Keeps share records for many plain files at once, finding each file's list by the names in the
 * request's instance. Each operation builds a short-lived Key, uses its hash to pick a bucket and
 * then compares the full names to pick the entry. GrantOpen creates buckets and entries as needed,
 * GrantRead and GrantWrite only look them up, and RemoveShare deletes whatever it leaves empty.
 * With the tables switched off, these four operations return before touching Buckets.
 */
#include "FileSystem/TransparentShareManager.h"

#include <algorithm>
#include <cstring>

#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Utils/CfgParams.h"
#include "Utils/LogGroups.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr int kUnknownCommandMessage = 1928;
constexpr int kOwnerExistsMessage = 1929;
// A removal with this subcommand keeps the record.
constexpr u32 kKeepShareSubCommand = 10;
// Refused reads and writes of plain files carry no NT status.
constexpr u32 kNoStatus = 0;

// The engine parameter that switches the transparent share tables off.
bool SharesDisabled() { return gCfgParams.TransparentShareMode != 0; }

// Lengths are compared first, so memcmp never reads past the kept bytes. A length of 0 skips
// memcmp, because an absent name may come with a null pointer.
bool SameBytes(const std::vector<u8>& kept, const u8* bytes, u32 length) {
  return kept.size() == length && (length == 0 || std::memcmp(kept.data(), bytes, length) == 0);
}

}  // namespace

// Copies both names, because the Key they come from borrows or frees its bytes when the operation
// ends. A null share name arrives with length 0 and gives an empty vector.
TransparentShareManager::TrShareKeyHelper::TrShareKeyHelper(const u8* shareName, u32 shareNameLen,
                                                            const u8* fileName, u32 fileNameLen)
    : ShareName(shareName, shareName + shareNameLen),
      ShareNameLen(shareNameLen),
      FileName(fileName, fileName + fileNameLen),
      FileNameLen(fileNameLen) {}

// Settles hash collisions: two files may share a bucket, and only equal bytes in both names make
// them the same file.
bool TransparentShareManager::TrShareKeyHelper::Names(const Key& key) const {
  return SameBytes(ShareName, key.shareName, key.shareNameLen) &&
         SameBytes(FileName, key.fileName.Data, key.fileName.Length);
}

TransparentShareManager::UnicodeHelper::~UnicodeHelper() {
  // Borrowed bytes belong to the instance and must be left alone; only a widened copy is freed.
  if (Allocated) delete[] Data;
}

// Both returns construct the result directly in the caller's object. The class can be neither
// copied nor moved, so a widened buffer has exactly one owner and is freed once.
TransparentShareManager::UnicodeHelper TransparentShareManager::UnicodeHelper::FileNameOf(
    const FInstance* finst) {
  // A null name takes this path too, so the converter is never called with one.
  if (finst->m_FileNameIsUnicode || finst->m_pFileName == nullptr)
    return UnicodeHelper(finst->m_pFileName, finst->m_FileNameLen, false);
  u8* wide = nullptr;
  u16 length = 0;
  StringUtils::Ascii2UnicodeConvert(finst->m_pFileName, finst->m_FileNameLen, &wide, &length);
  return UnicodeHelper(wide, length, true);
}

// Members are initialised in the order the struct declares them: shareNameLen tests shareName, so
// shareName must stay declared before it. A null share name forces the length to 0, whatever the
// instance holds.
TransparentShareManager::Key::Key(const FileRequest* request)
    : shareName(request->finst->m_pShareName),
      shareNameLen(shareName != nullptr ? request->finst->m_ShareNameLen : 0),
      fileName(UnicodeHelper::FileNameOf(request->finst)) {
  const u32 shareHash = NameHash::crc32(shareName, static_cast<int>(shareNameLen), 0);
  // The share name's hash seeds this one, so equal file names on different shares normally land in
  // different buckets.
  hash = NameHash::crc32(fileName.Data, static_cast<int>(fileName.Length), shareHash);
}

TransparentShareManager::TransparentShareManager() {
  TRQ_MSG(LOGFS, 200, "TransparentShareManager=%p\n", static_cast<void*>(this));
}

TransparentShareManager::~TransparentShareManager() {
  TRQ_MSG(LOGFS, 200, "~TransparentShareManager=%p\n", static_cast<void*>(this));
}

u32 TransparentShareManager::KeyHash(const FileRequest* request) { return Key(request).hash; }

// The returned pointer stays valid while other entries are added or removed, since list nodes do
// not move.
TransparentShareManager::TrShareKeyHelper* TransparentShareManager::Entry(
    std::list<TrShareKeyHelper>& bucket, const Key& key) {
  for (TrShareKeyHelper& entry : bucket)
    if (entry.Names(key)) return &entry;
  return nullptr;
}

const std::list<Share>* TransparentShareManager::find(const FileRequest* request) const {
  const Key key(request);
  // Uses a lookup that adds nothing, so asking about an unknown file leaves no empty bucket
  // behind.
  auto bucket = Buckets.find(key.hash);
  if (bucket == Buckets.end()) return nullptr;
  for (const TrShareKeyHelper& entry : bucket->second)
    if (entry.Names(key)) return &entry.Records;
  return nullptr;
}

bool TransparentShareManager::GrantOpen(const FileRequest* request, u64 /*id*/) {
  if (SharesDisabled()) return true;
  const Key key(request);
  // This creates the bucket when the hash is new. The early returns below need an existing entry,
  // so they cannot leave a new bucket empty; a new bucket always goes on to receive an entry and
  // its record.
  std::list<TrShareKeyHelper>& bucket = Buckets[key.hash];
  TrShareKeyHelper* entry = Entry(bucket, key);
  const Share candidate = Candidate(request, kUnknownCommandMessage);
  if (entry != nullptr) {
    const Share* owner = nullptr;
    switch (CheckOpen(entry->Records, request, candidate, &owner)) {
      // As for containers, a repeated open by the same owner is granted but adds no record, so one
      // removal is enough to clear it.
      case kOpenOwnerFound: {
        const MessageArgs args = ArgsOf(request, owner->Fid);
        gSysLog.LogMsg(LOGFS, LOG_ERROR, kOwnerExistsMessage,
                       "GrantOpen[transparent] Filename=%s, Fid=0x%llx-0x%llx, Handle %s already "
                       "exists\n",
                       args.fileName.c_str(), args.first, args.second, args.handle.c_str());
        return true;
      }
      case kOpenConflict:
        TRQ_MSG(LOGFS, 200, "Share NOT Granted\n");
        return false;
      case kOpenClear:
        break;
    }
    entry->Records.push_back(candidate);
  } else {
    bucket.emplace_back(key.shareName, key.shareNameLen, key.fileName.Data, key.fileName.Length);
    // The record follows at once, because an entry without records must not remain in the table.
    bucket.back().Records.push_back(candidate);
  }
  if (gSysLog.Passes(LOGCIFS, LOG_INFO)) {
    const MessageArgs args = ArgsOf(request, request->finst->m_FileHandle);
    gSysLog.LogMsg(LOGCIFS, LOG_INFO, 0,
                   "GrantOpen[transparent]: Filename=%s, Fid=0x%llx-0x%llx, Handle=%s\n",
                   args.fileName.c_str(), args.first, args.second, args.handle.c_str());
  }
  TRQ_MSG(LOGFS, 200, "Share Granted\n");
  return true;
}

bool TransparentShareManager::GrantRead(FileRequest* request, u64 /*id*/) {
  if (SharesDisabled()) return true;
  const std::list<Share>* records = find(request);
  // A file with no table has no record to judge by, so the read is granted; only an existing table
  // can refuse it.
  if (records != nullptr && OwnerLacks(*records, request, kReadRights)) {
    Refuse(request, 1, kNoStatus, kErrorAccessRefused);
    TRQ_MSG(LOGFS, 200, "Read NOT Granted\n");
    return false;
  }
  TRQ_MSG(LOGFS, 200, "Read Granted\n");
  return true;
}

bool TransparentShareManager::GrantWrite(FileRequest* request, u64 /*id*/) {
  if (SharesDisabled()) return true;
  const std::list<Share>* records = find(request);
  // The same rule as in GrantRead, tested against the write rights.
  if (records != nullptr && OwnerLacks(*records, request, kWriteRights)) {
    Refuse(request, 1, kNoStatus, kErrorAccessRefused);
    TRQ_MSG(LOGFS, 200, "Write NOT Granted\n");
    return false;
  }
  TRQ_MSG(LOGFS, 200, "Write Granted\n");
  return true;
}

void TransparentShareManager::RemoveShare(const FileRequest* request, u64 /*id*/) {
  // Leaves before any lookup, so a kept record goes on counting in later open checks.
  if (SharesDisabled() || request->SubCommand == kKeepShareSubCommand) return;
  const Key key(request);
  auto bucket = Buckets.find(key.hash);
  if (bucket == Buckets.end()) return;
  auto entry = std::find_if(bucket->second.begin(), bucket->second.end(),
                            [&key](const TrShareKeyHelper& e) { return e.Names(key); });
  if (entry == bucket->second.end()) return;
  // Built outside the level test because both the removal message and the not-found message use
  // it.
  const MessageArgs args = ArgsOf(request, request->finst->m_FileHandle);
  if (gSysLog.Passes(LOGCIFS, LOG_INFO))
    gSysLog.LogMsg(LOGCIFS, LOG_INFO, 0,
                   "RemoveShare[Transparent]: Filename=%s, Fid=0x%llx-0x%llx, Handle=%s\n",
                   args.fileName.c_str(), args.first, args.second, args.handle.c_str());
  const Share owner = OwnerOf(request);
  auto record = std::find_if(entry->Records.begin(), entry->Records.end(),
                             [&owner](const Share& r) { return SameOwner(r, owner); });
  // The file is known but this owner has no record in it. This case is reported, while an unknown
  // file returns silently above.
  if (record == entry->Records.end()) {
    if (gSysLog.Passes(LOGCIFS, LOG_REPORT))
      gSysLog.LogMsg(LOGCIFS, LOG_REPORT, 0,
                     "RemoveShare[transparent]: FileName %s, Fid=0x%llx-0x%llx, Handle=%s was not "
                     "found\n",
                     args.fileName.c_str(), args.first, args.second, args.handle.c_str());
    return;
  }
  entry->Records.erase(record);
  // Cleans up from the inside out: record, entry, bucket. If a file's only record goes, its entry
  // goes too; the bucket follows only if no other file with the same hash is in it. The entry must
  // be erased before the bucket is tested, or the bucket would never look empty.
  if (!entry->Records.empty()) return;
  bucket->second.erase(entry);
  if (bucket->second.empty()) Buckets.erase(bucket);
}
