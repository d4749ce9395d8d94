// Split-file processing at its edges, through the real server endpoint over
// two stores that hold the same cleanly closed header-only container (one
// FileID, two instances, one compressed file): a split-disabled instance,
// the split state the steps do not expect, a reread header that is no
// container header, and the held requests that cannot be replayed (an
// instance disabled during the split, an instance reset while it holds
// requests), which are answered as failed, never left unanswered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "Utils/CfgParams.h"
#include "Utils/MemMgr.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

class SplitFile : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    gCfgParams.SplitFileEnabled = 1;
    server.newFileIDs = true;
    storageA.storageHandle = 0xA;
    storageB.storageHandle = 0xB;
  }
  void TearDown() override {
    for (CompressFileInstance* finst : {a, b})
      if (finst != nullptr) Close(finst, finst == a ? storageA : storageB);
    for (TestRequest* req : m_Kept) req->Release();
    EXPECT_EQ(TestRequest::alive, 0);
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
    gCfgParams.SplitFileEnabled = 0;
  }

  CompressFileInstance* Open(TestStorage& storage, int noSplit = 0) {
    auto* req = new TestRequest(&storage, &server, "c.cmp");
    server.OpenFile(req, nullptr, 0, noSplit);
    storage.RunAll();
    return static_cast<CompressFileInstance*>(req->finst);
  }
  void OpenBoth(int noSplitB = 0) {
    a = Open(storageA);
    b = Open(storageB, noSplitB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->m_pFile, b->m_pFile);
    file = a->m_pFile;
  }
  void Close(CompressFileInstance* finst, TestStorage& storage) {
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    server.CloseFile(req, 0);
    storage.RunAll();
  }
  TestRequest* Req(CompressFileInstance* finst, TestStorage& storage) {
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    req->AddRef();
    m_Kept.push_back(req);
    return req;
  }
  std::vector<std::string> RepliesOf(const FileRequest* req) const {
    std::vector<std::string> ops;
    for (const TestServer::Reply& r : server.replies)
      if (r.req == req) ops.push_back(r.op + (r.status != 0 ? "+" : "-"));
    return ops;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& line : log.Messages()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Starts a split with a write of `a` while `b` has I/O in flight, so that
  // the header update waits; returns the write.
  TestRequest* StartSplitHeldUp() {
    b->StartInternalIO(true);
    const u8 byte = 1;
    TestRequest* write = Req(a, storageA);
    server.WriteFile(write, 0xA, 0, 1, &byte);
    EXPECT_EQ(file->split_mode, 1u);
    return write;
  }

  TestLog log;
  TestStorage storageA{Sector(HeaderOnlyHeader(100))};
  TestStorage storageB{Sector(HeaderOnlyHeader(100))};
  TestServer server;
  CompressFileInstance* a = nullptr;
  CompressFileInstance* b = nullptr;
  CompressFile* file = nullptr;

 private:
  std::vector<TestRequest*> m_Kept;
};

TEST_F(SplitFile, WithSplitsSwitchedOffNothingIsHeld) {
  gCfgParams.SplitFileEnabled = 0;
  OpenBoth();
  const u8 byte = 1;
  TestRequest* write = Req(a, storageA);
  server.WriteFile(write, 0xA, 0, 1, &byte);
  EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});
  EXPECT_EQ(a->SPLIT_PendingList, nullptr);
  EXPECT_EQ(b->SPLIT_PendingList, nullptr);
  EXPECT_TRUE(server.fileIDsGiven.empty());
  gCfgParams.SplitFileEnabled = 1;
}

TEST_F(SplitFile, WritesThatNeedNoSplitGoStraightToTheFile) {
  OpenBoth();
  struct Case {
    const char* what;
    u32 splitMode;
    u32 writePerformed;
  };
  // A file created as new starts at 4; a file once written needs no split.
  const Case cases[] = {{"created as new", 4, 0}, {"written before", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file->split_mode = c.splitMode;
    file->m_splitFileIsWritePerformed = c.writePerformed;
    const u8 byte = 1;
    TestRequest* write = Req(a, storageA);
    server.WriteFile(write, 0xA, 0, 1, &byte);
    EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});
    EXPECT_EQ(a->SPLIT_PendingList, nullptr);
    EXPECT_EQ(a->SplitFileInstanceGetInitialWriteReq(), nullptr);
    EXPECT_TRUE(server.fileIDsGiven.empty());
  }
  file->split_mode = 0;
  file->m_splitFileIsWritePerformed = 0;
}

TEST_F(SplitFile, TheNewObjectOfTheOtherContainerFetchesTheFileTimes) {
  OpenBoth();
  file->FileCreatedTime = 7;
  file->FileChangeTime = 9;
  const i64 openStamp = file->GetFileOpenTimeStamp();
  storageB.Defer(TestStorage::Op::GetFileTimes);
  TestRequest* write = StartSplitHeldUp();
  TestRequest* held = Req(b, storageB);
  server.ReadFile(held, 0xB, 0, 10);
  b->StopInternalIO(true);  // the update starts
  EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});
  ASSERT_NE(b->m_pFile, file);
  CompressFile* own = b->m_pFile;
  EXPECT_EQ(own->MTValidity, 1);  // construction's; the fetch is under way
  EXPECT_TRUE(RepliesOf(held).empty());
  own->MTValidity = 0;
  storageB.RunAll();
  EXPECT_EQ(own->MTValidity, 1);
  EXPECT_EQ(own->FileCreatedTime, 7);
  EXPECT_EQ(own->FileChangeTime, 9);
  EXPECT_EQ(own->GetFileOpenTimeStamp(), openStamp);
  EXPECT_EQ(own->header.FileID(), ContainerFileID());
  EXPECT_EQ(file->header.FileID(), server.fileIDsGiven.at(0));
  EXPECT_EQ(RepliesOf(held), std::vector<std::string>{"read+"});
  EXPECT_FALSE(b->IsSplitMode());
}

TEST_F(SplitFile, TwoOpensOfOneContainerStayOnOneFileUnderTheNewFileID) {
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred);
    server.replies.clear();  // a later request may reuse an earlier one's address
    storageA.storageHandle = 0xA;
    a = Open(storageA);
    storageA.storageHandle = 0xC;
    b = Open(storageA);
    ASSERT_EQ(a->m_pFile, b->m_pFile);
    file = a->m_pFile;
    b->StartInternalIO(true);
    const u8 byte = 1;
    TestRequest* write = Req(a, storageA);
    server.WriteFile(write, 0xA, 0, 1, &byte);
    TestRequest* held = Req(b, storageA);
    server.ReadFile(held, 0xC, 0, 10);
    // b's reread completes inside the reopen step, or after the split.
    storageA.Defer(TestStorage::Op::Read, deferred);
    b->StopInternalIO(true);
    storageA.Defer(TestStorage::Op::Read, false);
    storageA.RunAll();
    EXPECT_EQ(b->m_pFile, file);
    EXPECT_EQ(file->OpenCount(), 2u);
    EXPECT_EQ(file->header.FileID(), server.fileIDsGiven.back());
    EXPECT_EQ(RepliesOf(held), std::vector<std::string>{"read+"});
    EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});
    EXPECT_FALSE(b->IsSplitMode());
    EXPECT_EQ(b->InternalIO, 0);
    EXPECT_EQ(Count(MsgHead(1515, "LOGFS", "Error") + "ProceedSplitFile Unhandled State"), 0);
    Close(b, storageA);
    Close(a, storageA);
    a = b = nullptr;
  }
}

TEST_F(SplitFile, ASplitDisabledInstanceNeitherHoldsNorRereadsNorHoldsUpTheUpdate) {
  OpenBoth(1);
  ASSERT_TRUE(b->IsSplitDisabled());
  const int readsOfB = storageB.Calls(TestStorage::Op::Read);
  b->StartInternalIO(true);
  const u8 byte = 1;
  TestRequest* write = Req(a, storageA);
  server.WriteFile(write, 0xA, 0, 1, &byte);
  // b's I/O does not count: the update ran at once.
  EXPECT_EQ(file->split_mode, 4u);
  EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});
  EXPECT_EQ(b->SPLIT_PendingList, nullptr);
  EXPECT_EQ(b->m_pFile, file);
  EXPECT_EQ(storageB.Calls(TestStorage::Op::Read), readsOfB);
  b->StopInternalIO(true);
  // Its stop releases only a duplicated triggering request.
  TestRequest* plain = Req(b, storageB);
  b->SplitFileInstanceStopProcessing(0, plain);
  EXPECT_EQ(plain->RefCount, 2u);
  FileRequest* dup = plain->Duplicate();
  const int alive = TestRequest::alive;
  b->SplitFileInstanceStopProcessing(0, dup);
  EXPECT_EQ(TestRequest::alive, alive - 1);
  plain->Release();  // the reply's reference, which nothing took
}

TEST_F(SplitFile, StepsOutOfStateChangeNothing) {
  OpenBoth();
  // No instance holds an initial write: nothing happens, split_mode included.
  file->SplitFileStartUpdateFileHeader();
  EXPECT_EQ(file->split_mode, 0u);
  EXPECT_TRUE(server.fileIDsGiven.empty());
  // split_mode 3 outside the reopen step: 1515, the request untouched.
  TestRequest* req = Req(a, storageA);
  req->Operation = OP_SplitFile;
  req->State = CFS_SplitFileReadHeader;
  file->split_mode = 3;
  EXPECT_EQ(file->ProceedSplitFile(req), 1);
  EXPECT_EQ(req->State, CFS_SplitFileReadHeader);
  EXPECT_EQ(req->RefCount, 2u);
  EXPECT_EQ(log.Messages().back(),
            MsgHead(1515, "LOGFS", "Error") + "ProceedSplitFile Unhandled State (state=3).");
  file->split_mode = 0;
  req->Release();  // the reference no reply took
}

TEST_F(SplitFile, AReopenThatRereadsNoContainerHeaderEndsThatInstancesSplit) {
  OpenBoth();
  TestRequest* write = StartSplitHeldUp();
  TestRequest* held = Req(b, storageB);
  server.ReadFile(held, 0xB, 0, 10);
  storageB.bytes[0] = 'X';  // b's container is no container any more
  b->StopInternalIO(true);
  EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});
  EXPECT_FALSE(b->IsSplitMode());
  EXPECT_EQ(b->m_pFile, file);
  EXPECT_EQ(RepliesOf(held), std::vector<std::string>{"read+"});
  EXPECT_EQ(Count(MsgHead(1607, "LOGFS", "Error") + "Unknown protocol type"),
            0);  // no header check ran
  EXPECT_EQ(Count(MsgHead(1604, "LOGFS", "Error") + "Unsupported block size."), 0);
}

TEST_F(SplitFile, HeldRequestsOfAnInstanceDisabledDuringTheSplitAreAnsweredAsFailed) {
  OpenBoth();
  StartSplitHeldUp();
  TestRequest* read = Req(b, storageB);
  server.ReadFile(read, 0xB, 0, 10);
  const u8 byte = 2;
  TestRequest* write = Req(b, storageB);
  server.WriteFile(write, 0xB, 0, 1, &byte);
  b->SplitFileInstanceDisableSplit();
  b->SplitFileInstanceStopProcessing(1, nullptr);  // ends the test's I/O
  EXPECT_EQ(RepliesOf(read), std::vector<std::string>{"read-"});
  EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});
  EXPECT_EQ(b->SPLIT_PendingList, nullptr);
  EXPECT_EQ(b->InternalIO, 0);
  EXPECT_EQ(Count(MsgHead(1694, "LOGFS", "Error") +
                  "SplitFileInstanceStopProcessing - held request "
                  "answered as failed (operation "),
            2);
  // a's write is still held; the update starts once nothing is in flight.
  EXPECT_EQ(file->split_mode, 1u);
  a->StartInternalIO(true);
  a->StopInternalIO(true);
  EXPECT_EQ(file->split_mode, 4u);
}

TEST_F(SplitFile, AResetDropsHeldRequestsOnlyAfterAnsweringThemAsFailed) {
  OpenBoth();
  StartSplitHeldUp();
  TestRequest* read = Req(b, storageB);
  server.ReadFile(read, 0xB, 0, 10);
  auto* close = new TestRequest(&storageB, &server, "");
  close->AddRef();
  close->finst = b;
  server.CloseFile(close, 0);
  ASSERT_TRUE(b->CloseFileInProcess());
  b->InternalIO = 0;
  server.DelFileInstance(b);  // released and reset
  b = nullptr;
  EXPECT_EQ(RepliesOf(read), std::vector<std::string>{"read-"});
  EXPECT_EQ(RepliesOf(close), std::vector<std::string>{"close-"});
  EXPECT_EQ(Count(MsgHead(1694, "LOGFS", "Error") + "ResetFI - held request answered as failed"),
            2);
  close->Release();
  // The split goes on without b.
  a->StartInternalIO(true);
  a->StopInternalIO(true);
  EXPECT_EQ(file->split_mode, 4u);
}

}  // namespace
