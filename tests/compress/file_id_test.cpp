#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "FileSystem/FileSystemServer.h"
#include "SysUtils/SysClock.h"
#include "tests/compress/fakes/RecordingClient.h"
#include "tests/support/EngineSettingsScope.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"

namespace {

// A server whose file-time comparison matches one chosen time only.
class TimeServer : public TestServer {
 public:
  int CompareFileTimes(const FileRequest*, i64, i64 t) const override {
    ++calls;
    return t != 0 && t == matching ? 1 : 0;
  }
  // The NFS file-ID comparison answers nfsSame and counts its calls.
  int CompareNFSFileID(const FileRequest*, const FileRequest*) const override {
    ++nfsCalls;
    return nfsSame;
  }
  i64 matching = -1;
  mutable int calls = 0;
  int nfsSame = 1;
  mutable int nfsCalls = 0;
};

FileIDType Id(u8 first) {
  FileIDType id{};
  id.bytes[0] = first;
  id.bytes[15] = 0xAB;
  return id;
}

FileHeaderStruct HeaderWith(const FileIDType& id) {
  FileHeaderStruct h;
  h.SetCompressMark(FileHeaderStruct::kCompressMark);
  h.SetFileBlockSize(32768);
  h.SetBlockLength(0xFFFF);
  h.SetFileClosed(1);
  h.SetFileID(id);
  return h;
}

void SetNow(u32 ms) { gSystemClock.m_CurrentMsec = ms; }

// A file under FileID id in FileIDMap1 whose modified time the server matches.
struct TimeMatchedFile {
  TimeMatchedFile(TimeServer& server, const FileIDType& id)
      : header(HeaderWith(id)), file(&header, 0) {
    file.FileModifiedTime = 50;
    server.matching = 50;
    CompressFileInstance::FileIDMap1.insert({id, &file});
  }
  const FileHeaderStruct header;
  CompressFile file;
};

struct FileIDMaps : ::testing::Test {
  FileIDMaps() : req(&client, &server, "/share/dir/file"), inst(&req) { req.finst = &inst; }
  ~FileIDMaps() override {
    inst.m_pFile = nullptr;
    CompressFileInstance::FileIDMap1.clear();
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
    // The size limit is taken again by the next case's first timer run.
    CompressFileInstance::s_MaxM2SizeTaken = false;
    gSystemClock.m_CurrentMsec = m_Clock;
  }
  EngineSettingsScope settings;
  const u32 m_Clock = gSystemClock.m_CurrentMsec;
  RecordingClient client;
  TimeServer server;
  TestRequest req;
  CompressFileInstance inst;
};

}  // namespace

TEST_F(FileIDMaps, KeyOrderIsUnsignedBytewise) {
  FileIDType a = Id(0x01);
  FileIDType b = Id(0x80);
  EXPECT_TRUE(FileIDCmp()(a, b));
  EXPECT_FALSE(FileIDCmp()(b, a));
  EXPECT_FALSE(FileIDCmp()(a, a));
  EXPECT_TRUE(FileIDCmp::isEqual(a, Id(0x01)));
}

TEST_F(FileIDMaps, MultipleFileIDTriesFilesInInsertionOrder) {
  SetNow(100000);
  const FileIDType id = Id(1);
  const FileHeaderStruct h = HeaderWith(id);
  CompressFile first(&h, 0);
  CompressFile second(&h, 0);
  CompressFile third(&h, 0);
  first.FileModifiedTime = 50;  // compared, no match, MTValidity 1: next
  second.FileModifiedTime = 60;
  second.SavedFileMTime = 61;  // matches on the fourth comparison
  third.FileModifiedTime = 0;
  auto& m1 = CompressFileInstance::FileIDMap1;
  m1.insert({Id(0), &third});  // another key before
  m1.insert({id, &first});
  m1.insert({id, &second});
  m1.insert({id, &third});
  server.matching = 61;

  auto it = m1.find(id);
  EXPECT_EQ(inst.HandleMultipleFileID(it, &req), 1);
  EXPECT_EQ(it->second, &second);
  EXPECT_EQ(server.calls, 6 + 4);

  // No match anywhere, the last file valid: 0 at the end of the key.
  server.matching = -1;
  second.SavedFileMTime = 0;
  m1.erase(std::prev(m1.end()));  // drop `third` under id
  it = m1.find(id);
  EXPECT_EQ(inst.HandleMultipleFileID(it, &req), 0);

  // A file whose modified time is not valid is taken without a match.
  second.MTValidity = 0;
  it = m1.find(id);
  EXPECT_EQ(inst.HandleMultipleFileID(it, &req), 1);
  EXPECT_EQ(it->second, &second);

  // A file whose modified time is 0 is taken without any comparison.
  server.calls = 0;
  first.FileModifiedTime = 0;
  it = m1.find(id);
  EXPECT_EQ(inst.HandleMultipleFileID(it, &req), 1);
  EXPECT_EQ(it->second, &first);
  EXPECT_EQ(server.calls, 0);
}

TEST_F(FileIDMaps, MultipleFileIDEndAndNullFile) {
  auto& m1 = CompressFileInstance::FileIDMap1;
  auto it = m1.end();
  EXPECT_EQ(inst.HandleMultipleFileID(it, &req), 0);
  m1.insert({Id(1), nullptr});
  it = m1.begin();
  EXPECT_EQ(inst.HandleMultipleFileID(it, &req), 0);
}

TEST_F(FileIDMaps, MultipleFileIDRecentStampCountsAsMatch) {
  const FileIDType id = Id(1);
  const FileHeaderStruct h = HeaderWith(id);
  CompressFile file(&h, 0);
  file.FileModifiedTime = 50;
  CompressFileInstance::FileIDMap1.insert({id, &file});
  struct Case {
    u32 now;
    i64 stamp;
    int result;
  };
  const Case cases[] = {{100000, 100000 - 29999, 1},
                        {100000, 100000 - 30000, 0},
                        {100000, 100001, 1},  // later than now
                        {100000, 0, 0}};
  for (const Case& c : cases) {
    SetNow(c.now);
    file.MultipleFileIDTimeStamp = c.stamp;
    auto it = CompressFileInstance::FileIDMap1.find(id);
    EXPECT_EQ(inst.HandleMultipleFileID(it, &req), c.result) << c.stamp;
  }
}

TEST_F(FileIDMaps, MultipleFileIDRefusesASnapshotMatch) {
  SetNow(100000);
  const FileIDType id = Id(1);
  const TimeMatchedFile matched(server, id);
  auto it = CompressFileInstance::FileIDMap1.find(id);
  EXPECT_EQ(inst.HandleMultipleFileID(it, &req), 1);

  // The same request on a snapshot path: the match does not count, and with a
  // valid modified time there is no other file to try.
  const char* path = "\\share\\~snapshot\\hourly.0\\file";
  TestRequest snapReq(&client, &server, path);
  CompressFileInstance snapInst(&snapReq);
  snapReq.finst = &snapInst;
  snapInst.m_pFileName = new u8[64]();
  std::memcpy(snapInst.m_pFileName, path, std::strlen(path));
  snapInst.m_FileNameLen = static_cast<u16>(std::strlen(path));
  ASSERT_TRUE(CompressFile::IsSnapshotFile(snapInst.m_pFileName, snapInst.m_FileNameLen, 0));
  it = CompressFileInstance::FileIDMap1.find(id);
  EXPECT_EQ(snapInst.HandleMultipleFileID(it, &snapReq), 0);
}

// A FileID match found by the file's times still needs the server to find the
// file's NFS open the same file (the NFS file-ID check is on by default): when
// the server says the handles differ, the match does not count.
TEST_F(FileIDMaps, MultipleFileIDMatchIsCheckedAgainstTheFilesNFSOpen) {
  SetNow(100000);
  const FileIDType id = Id(1);
  TimeMatchedFile matched(server, id);
  CompressFile& file = matched.file;
  TestRequest nfsOpen(&client, &server, "/export/dir/file", 2);
  CompressFileInstance nfsInst(&nfsOpen);
  nfsInst.OpenRequest = &nfsOpen;
  file.m_FileInstanceList.insert(&nfsInst);
  for (const int same : {1, 0}) {
    server.nfsSame = same;
    server.nfsCalls = 0;
    auto it = CompressFileInstance::FileIDMap1.find(id);
    EXPECT_EQ(inst.HandleMultipleFileID(it, &req), same);
    EXPECT_EQ(server.nfsCalls, 1);
  }
  file.m_FileInstanceList.clear();
  nfsInst.OpenRequest = nullptr;
}

TEST_F(FileIDMaps, UpdateDoneAndRollbackSequences) {
  SetNow(5000);
  const FileIDType oldId = Id(1);
  const FileIDType newId = Id(2);
  const FileHeaderStruct h = HeaderWith(oldId);
  CompressFile file(&h, 0);
  inst.m_pFile = &file;
  auto& m1 = CompressFileInstance::FileIDMap1;
  auto& m2 = CompressFileInstance::FileIDMap2;
  m1.insert({oldId, &file});

  // Update started: re-keyed in M1, old FileID in M2 in flight.
  file.PrevFileID = new FileIDType(oldId);
  file.header.SetFileID(newId);
  inst.HandleNewFileID(oldId, newId, true);
  EXPECT_EQ(m1.count(oldId), 0u);
  ASSERT_EQ(m1.count(newId), 1u);
  ASSERT_EQ(m2.count(oldId), 1u);
  auto entry = m2.find(oldId);
  EXPECT_EQ(entry->second.m_count, 1);
  EXPECT_EQ(entry->second.m_rrHeaderStartTimeStamp, 5000u);
  EXPECT_EQ(entry->second.m_rrHeaderDoneTimeStamp, 0u);
  EXPECT_TRUE(CompressFileInstance::IsUpdateFileIDInProgress(oldId));

  // Header write done.
  SetNow(6000);
  --entry->second.m_count;
  inst.UpdateFileIDDone(entry);
  EXPECT_EQ(entry->second.m_rrHeaderDoneTimeStamp, 6000u);
  EXPECT_EQ(file.FileIDClock, 6000u);
  EXPECT_TRUE(entry->second.m_inLRUList);
  EXPECT_EQ(CompressFileInstance::m_FileIDLRUList.size(), 1u);
  inst.UpdateFileIDDone(entry);  // listed once only
  EXPECT_EQ(CompressFileInstance::m_FileIDLRUList.size(), 1u);
  EXPECT_FALSE(CompressFileInstance::IsUpdateFileIDInProgress(oldId));

  // A second update from the new FileID fails and is rolled back.
  const FileIDType third = Id(3);
  *file.PrevFileID = newId;
  file.header.SetFileID(third);
  inst.HandleNewFileID(newId, third, true);
  auto entry2 = m2.find(newId);
  ASSERT_NE(entry2, m2.end());
  --entry2->second.m_count;
  inst.UpdateFileIDRollback(entry2, CFS_UpdateHeader);
  EXPECT_EQ(m1.count(third), 0u);
  EXPECT_EQ(m1.count(newId), 1u);
  EXPECT_EQ(m2.count(newId), 0u);  // not in the LRU list, no update left: erased
  EXPECT_TRUE(file.header.FileID() == newId);
  EXPECT_EQ(m2.count(oldId), 1u);  // the finished entry stays for the timer
}

TEST_F(FileIDMaps, RollbackKeepsEntriesInFlightOrListed) {
  SetNow(5000);
  const FileIDType a = Id(1);
  const FileIDType b = Id(2);
  const FileHeaderStruct h = HeaderWith(a);
  CompressFile file(&h, 0);
  inst.m_pFile = &file;
  auto& m2 = CompressFileInstance::FileIDMap2;
  CompressFileInstance::FileIDMap1.insert({a, &file});
  file.PrevFileID = new FileIDType(a);
  file.header.SetFileID(b);
  inst.HandleNewFileID(a, b, true);
  // A second update from the same FileID before the first ended.
  auto entry = m2.find(a);
  ++entry->second.m_count;
  EXPECT_FALSE(CompressFileInstance::IsUpdateFileIDInProgress(a));  // count 2
  --entry->second.m_count;
  inst.UpdateFileIDRollback(entry, CFS_UpdateHeader);
  EXPECT_EQ(m2.count(a), 1u);  // one update still in flight
  EXPECT_TRUE(file.header.FileID() == a);

  // Listed entry with no update left: message 1644, stays.
  file.header.SetFileID(b);
  CompressFileInstance::FileIDMap1.clear();
  CompressFileInstance::FileIDMap1.insert({b, &file});
  inst.AddEntryToFileID_LRU_List(entry);
  --entry->second.m_count;
  inst.UpdateFileIDRollback(entry, CFS_UpdateHeader);
  EXPECT_EQ(m2.count(a), 1u);
}

TEST_F(FileIDMaps, EraseAndNewFileIDWithUnknownPairs) {
  const FileHeaderStruct h = HeaderWith(Id(1));
  CompressFile file(&h, 0);
  CompressFile other(&h, 0);
  inst.m_pFile = &file;
  auto& m1 = CompressFileInstance::FileIDMap1;
  m1.insert({Id(1), &other});
  EXPECT_EQ(CompressFileInstance::FileIDMapErase(Id(1), &file, false), 0);
  EXPECT_EQ(m1.size(), 1u);
  inst.HandleNewFileID(Id(1), Id(2), true);  // 1603 then 1640: nothing changes
  EXPECT_EQ(m1.size(), 1u);
  EXPECT_TRUE(CompressFileInstance::FileIDMap2.empty());
  m1.insert({Id(1), &file});
  EXPECT_EQ(CompressFileInstance::FileIDMapErase(Id(1), &file, false), 1);
  ASSERT_EQ(m1.size(), 1u);
  EXPECT_EQ(m1.begin()->second, &other);
}

TEST_F(FileIDMaps, EraseAlsoDropsAnUnlistedPreviousEntry) {
  const FileHeaderStruct h = HeaderWith(Id(2));
  CompressFile file(&h, 0);
  file.PrevFileID = new FileIDType(Id(1));
  auto& m2 = CompressFileInstance::FileIDMap2;
  CompressFileInstance::FileIDMap1.insert({Id(2), &file});
  m2[Id(1)];
  EXPECT_EQ(CompressFileInstance::FileIDMapErase(Id(2), &file, true), 1);
  EXPECT_TRUE(m2.empty());
}

TEST_F(FileIDMaps, UpdateTimeOutAfter100000ms) {
  const FileHeaderStruct h = HeaderWith(Id(2));
  CompressFile file(&h, 0);
  inst.m_pFile = &file;
  auto entry = CompressFileInstance::FileIDMap2.try_emplace(Id(1)).first;
  entry->second.m_count = 1;
  entry->second.m_rrHeaderStartTimeStamp = 1000;
  bool movedBack = false;
  SetNow(101000);
  EXPECT_FALSE(inst.isRRHeader_Bug_7329(entry, 100000, movedBack));
  SetNow(101001);
  EXPECT_TRUE(inst.isRRHeader_Bug_7329(entry, 100000, movedBack));
  EXPECT_FALSE(movedBack);
  EXPECT_EQ(entry->second.m_count, 0);
  EXPECT_EQ(entry->second.m_rrHeaderDoneTimeStamp, 101001u);
  EXPECT_EQ(file.FileIDClock, 101001u);
  EXPECT_TRUE(entry->second.m_inLRUList);
  // Done already: no second time-out.
  EXPECT_FALSE(inst.isRRHeader_Bug_7329(entry, 100000, movedBack));
}

TEST_F(FileIDMaps, ClockMovingBackResetsTheStart) {
  auto entry = CompressFileInstance::FileIDMap2.try_emplace(Id(1)).first;
  entry->second.m_count = 1;
  entry->second.m_rrHeaderStartTimeStamp = 50000;
  bool movedBack = false;
  SetNow(20000);
  EXPECT_TRUE(inst.isRRHeader_Bug_7329(entry, 100000, movedBack));
  EXPECT_TRUE(movedBack);
  EXPECT_EQ(entry->second.m_rrHeaderStartTimeStamp, 20000u);
  EXPECT_EQ(entry->second.m_count, 1);
  EXPECT_EQ(entry->second.m_rrHeaderDoneTimeStamp, 0u);
  EXPECT_FALSE(entry->second.m_inLRUList);
}

TEST_F(FileIDMaps, TimerDropsEntriesOlderThan30000ms) {
  auto& m2 = CompressFileInstance::FileIDMap2;
  EXPECT_EQ(CompressFileInstance::FileIDTimerHandlerCallback(nullptr), 0);  // empty list
  auto a = m2.try_emplace(Id(1)).first;
  auto b = m2.try_emplace(Id(2)).first;
  a->second.m_rrHeaderDoneTimeStamp = 10000;
  b->second.m_rrHeaderDoneTimeStamp = 10001;
  inst.AddEntryToFileID_LRU_List(a);
  inst.AddEntryToFileID_LRU_List(b);
  SetNow(40000);  // a is exactly 30000 ms old: kept
  CompressFileInstance::FileIDTimerHandlerCallback(nullptr);
  EXPECT_EQ(m2.size(), 2u);
  SetNow(40001);
  CompressFileInstance::FileIDTimerHandlerCallback(nullptr);
  EXPECT_EQ(m2.count(Id(1)), 0u);
  EXPECT_EQ(m2.count(Id(2)), 1u);
  EXPECT_EQ(CompressFileInstance::m_FileIDLRUList.size(), 1u);
  // Updated again (done stamp 0): dropped once the clock is past 30000.
  b->second.m_rrHeaderDoneTimeStamp = 0;
  CompressFileInstance::FileIDTimerHandlerCallback(nullptr);
  EXPECT_TRUE(m2.empty());
  EXPECT_TRUE(CompressFileInstance::m_FileIDLRUList.empty());
}

// The engine's own size limit: 180000 recent entries stay; one more, and the
// oldest goes.
TEST_F(FileIDMaps, TheEnginesSizeLimitIsOneHundredEightyThousandEntries) {
  auto& m2 = CompressFileInstance::FileIDMap2;
  SetNow(1000);
  auto add = [&](u32 n) {
    FileIDType id{};
    std::memcpy(id.bytes, &n, sizeof n);
    id.bytes[15] = 0xCD;
    auto e = m2.try_emplace(id).first;
    e->second.m_rrHeaderDoneTimeStamp = 999;
    inst.AddEntryToFileID_LRU_List(e);
  };
  for (u32 n = 0; n < 180000; ++n) add(n);
  CompressFileInstance::FileIDTimerHandlerCallback(nullptr);
  EXPECT_EQ(m2.size(), 180000u);
  add(180000);
  CompressFileInstance::FileIDTimerHandlerCallback(nullptr);
  EXPECT_EQ(m2.size(), 180000u);
  FileIDType first{};
  first.bytes[15] = 0xCD;
  EXPECT_EQ(m2.count(first), 0u);
}

TEST_F(FileIDMaps, TimerEvictsAtTheSizeLimit) {
  // The limit is taken on the callback's first run (in this case, as the
  // fixture gives it back): 2 + 1 entries.
  gCfgParams.FileIDAgeMs1 = 2;
  gCfgParams.FileIDAgeMs2 = 1;
  auto& m2 = CompressFileInstance::FileIDMap2;
  SetNow(1000);
  for (u8 i = 1; i <= 5; ++i) {
    auto e = m2.try_emplace(Id(i)).first;
    e->second.m_rrHeaderDoneTimeStamp = 900 + i;
    inst.AddEntryToFileID_LRU_List(e);
  }
  m2.try_emplace(Id(9));  // an update in flight, not listed
  CompressFileInstance::FileIDTimerHandlerCallback(nullptr);
  EXPECT_EQ(m2.size(), 3u);  // the oldest listed entries went first
  EXPECT_EQ(m2.count(Id(1)) + m2.count(Id(2)) + m2.count(Id(3)), 0u);
  EXPECT_EQ(m2.count(Id(9)), 1u);
  EXPECT_EQ(CompressFileInstance::m_FileIDLRUList.size(), 2u);
}

TEST_F(FileIDMaps, VerificationNeedsAnOpenConnectionAndNoCloseOrError) {
  const FileHeaderStruct h = HeaderWith(Id(1));
  CompressFile file(&h, 0);
  EXPECT_TRUE(inst.FI_4_FileIDVerification(nullptr));
  EXPECT_TRUE(inst.FI_4_FileIDVerification(&req));
  req.SetClosed(true);
  EXPECT_FALSE(inst.FI_4_FileIDVerification(&req));
  EXPECT_TRUE(inst.FI_4_FileIDVerification(nullptr));
  inst.m_pFile = &file;
  file.ClosedOnError = 1;
  EXPECT_FALSE(inst.FI_4_FileIDVerification(nullptr));
  file.ClosedOnError = 0;
  inst.m_CloseFileInProcess = true;
  EXPECT_FALSE(inst.FI_4_FileIDVerification(nullptr));
  EXPECT_EQ(inst.RegisterFileIDTimer(), 1);
}
