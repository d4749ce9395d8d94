// Byte-range locks and share modes through the real server endpoint: two
// writable opens of one container (two instances, one compressed file) over
// the test storage. CIFS reads and writes inside another owner's exclusive
// lock are refused until that owner closes; the lock reply waits for the
// storage side's dummy lock when it was started, and goes out exactly once;
// an open whose access conflicts with another open's share mode is refused.
// NFS requests are granted without any manager. (The container holds no
// logs, so a granted read answers success with no bytes.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "FileSystem/LockManager.h"
#include "FileSystem/TransparentShareManager.h"
#include "Utils/CfgParams.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

class LockShareRoad : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    gCfgParams.SplitFileEnabled = 0;
    a = OpenAs(0x5A17);
    b = OpenAs(0x5A18);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->m_pFile, b->m_pFile);
    file = a->m_pFile;
  }
  void TearDown() override {
    if (a != nullptr) Close(a);
    if (b != nullptr) Close(b);
    storage.RunAll();
    for (TestRequest* req : m_Openers) req->Release();
    EXPECT_EQ(TestRequest::alive, 0);
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
  }

  CompressFileInstance* OpenAs(u64 handle) {
    storage.storageHandle = handle;
    auto* req = new TestRequest(&storage, &server, "c.cmp");
    req->AddRef();
    m_Openers.push_back(req);
    server.OpenFile(req, nullptr, 0, 0);
    if (server.replies.empty() || server.replies.back().status != 1) return nullptr;
    return static_cast<CompressFileInstance*>(req->finst);
  }
  void Close(CompressFileInstance*& finst) {
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    server.CloseFile(req, 0);
    finst = nullptr;
  }
  // A request of `finst`; the test keeps one reference to look at it after
  // its reply (given back at the end). A request that gets no reply (a grant
  // check) is made with `replied` false.
  TestRequest* Req(CompressFileInstance* finst, int protocol = 1, bool replied = true) {
    auto* req = new TestRequest(&storage, &server, "c.cmp", protocol);
    req->finst = finst;
    req->fileHandle = finst->m_FileHandle;
    req->pid = 7;
    if (replied) req->AddRef();
    m_Openers.push_back(req);
    return req;
  }
  TestRequest* LockReq(CompressFileInstance* finst, i64 start, i64 end) {
    TestRequest* req = Req(finst);
    req->lockList = {RangeLock(start, end, 0, 7, finst->m_FileHandle, 0, 0)};
    return req;
  }
  // The replies the request got, in order (a close's replies left out: its
  // request is gone, and a later request may be made at its address).
  std::vector<TestServer::Reply> RepliesOf(const FileRequest* req) const {
    std::vector<TestServer::Reply> out;
    for (const TestServer::Reply& r : server.replies)
      if (r.req == req && r.op != "close" && r.op != "closeReady") out.push_back(r);
    return out;
  }
  // A share-mode open check (NT open) of `finst` through the server.
  int GrantOpen(CompressFileInstance* finst, u32 access, u32 share, TestRequest** out = nullptr) {
    TestRequest* req = Req(finst, 1, false);
    req->openCommand = true;
    req->Command = 5;
    req->desiredAccess = access;
    req->shareAccess = share;
    if (out != nullptr) *out = req;
    return server.GrantOpen(req, finst->m_FileHandle.Second);
  }

  TestLog log;
  TestStorage storage{Sector(HeaderOnlyHeader(1000))};
  TestServer server;
  CompressFileInstance* a = nullptr;
  CompressFileInstance* b = nullptr;
  CompressFile* file = nullptr;
  // The file holds its lock table through its port; this room's table is a
  // LockManager.
  LockManager* Locks() const { return static_cast<LockManager*>(file->lockManager); }

 private:
  std::vector<TestRequest*> m_Openers;
};

TEST_F(LockShareRoad, ACifsReadInsideAnotherOwnersLockFailsUntilThatOwnerCloses) {
  TestRequest* lock = LockReq(a, 100, 200);
  EXPECT_EQ(server.LockFile(lock), 1);
  ASSERT_EQ(RepliesOf(lock).size(), 1u);
  EXPECT_EQ(RepliesOf(lock)[0].op, "lock");
  EXPECT_EQ(RepliesOf(lock)[0].status, 1);
  ASSERT_NE(file->lockManager, nullptr);

  TestRequest* refused = Req(b);
  server.ReadFile(refused, b->m_FileHandle.Second, 150, 10);
  ASSERT_EQ(RepliesOf(refused).size(), 1u);
  EXPECT_EQ(RepliesOf(refused)[0].op, "read");
  EXPECT_EQ(RepliesOf(refused)[0].status, 0);
  EXPECT_EQ(refused->ntStatus, 0xC0000054u);
  EXPECT_EQ(refused->errorClass, 1u);
  EXPECT_EQ(refused->errorCode, 33u);

  TestRequest* write = Req(b);
  const std::vector<u8> data(10, 'w');
  server.WriteFile(write, b->m_FileHandle.Second, 190, 10, data.data());
  ASSERT_EQ(RepliesOf(write).size(), 1u);
  EXPECT_EQ(RepliesOf(write)[0].status, 0);
  EXPECT_EQ(write->ntStatus, 0xC0000054u);

  // The owner reads; an NFS read is not checked.
  TestRequest* owner = Req(a);
  server.ReadFile(owner, a->m_FileHandle.Second, 150, 10);
  EXPECT_EQ(RepliesOf(owner).back().status, 1);
  EXPECT_EQ(owner->errorStatusSets, 0);
  TestRequest* nfs = Req(b, 2);
  server.ReadFile(nfs, b->m_FileHandle.Second, 150, 10);
  EXPECT_EQ(RepliesOf(nfs).back().status, 1);

  Close(a);
  EXPECT_TRUE(Locks()->LockList.empty());
  TestRequest* after = Req(b);
  server.ReadFile(after, b->m_FileHandle.Second, 150, 10);
  ASSERT_EQ(RepliesOf(after).size(), 1u);
  EXPECT_EQ(RepliesOf(after)[0].status, 1);
  EXPECT_EQ(after->errorStatusSets, 0);
}

TEST_F(LockShareRoad, TheLockReplyWaitsForAStartedStorageLockAndGoesOutOnce) {
  storage.lockAnswer = 1;
  // Completed inside the storage call: the reply follows at once.
  TestRequest* first = LockReq(a, 0, 10);
  server.LockFile(first);
  EXPECT_EQ(RepliesOf(first).size(), 1u);
  EXPECT_EQ(Locks()->DummyLockState, 2u);

  // Kept by the storage: no reply until its completion, then exactly one,
  // with the grant's status also when the storage lock failed.
  storage.Defer(TestStorage::Op::Lock);
  storage.FaultNth(TestStorage::Op::Lock, 1);
  TestRequest* second = LockReq(b, 20, 30);
  server.LockFile(second);
  EXPECT_TRUE(RepliesOf(second).empty());
  EXPECT_EQ(second->storageLockPending, 1);
  EXPECT_EQ(storage.Pending(), 1u);
  storage.RunAll();
  ASSERT_EQ(RepliesOf(second).size(), 1u);
  EXPECT_EQ(RepliesOf(second)[0].status, 1);
  EXPECT_EQ(second->storageLockPending, 0);
  EXPECT_EQ(second->RefCount, 1u);  // the test's own
  EXPECT_EQ(Locks()->DummyLockState, 3u);

  // No third storage lock: answered at once.
  TestRequest* third = LockReq(b, 40, 50);
  server.LockFile(third);
  EXPECT_EQ(RepliesOf(third).size(), 1u);
  EXPECT_EQ(storage.locks.size(), 2u);
  // A refused lock request is answered at once with 0.
  TestRequest* refused = LockReq(b, 5, 6);
  server.LockFile(refused);
  ASSERT_EQ(RepliesOf(refused).size(), 1u);
  EXPECT_EQ(RepliesOf(refused)[0].status, 0);
  EXPECT_EQ(refused->ntStatus, 0xC0000055u);
}

TEST_F(LockShareRoad, AStorageSideThatDoesNotStartTheLockGetsAnImmediateReply) {
  storage.lockAnswer = 0;
  TestRequest* req = LockReq(a, 0, 10);
  server.LockFile(req);
  ASSERT_EQ(RepliesOf(req).size(), 1u);
  EXPECT_EQ(RepliesOf(req)[0].status, 1);
  EXPECT_EQ(storage.locks.size(), 1u);
  EXPECT_EQ(Locks()->DummyLockState, 1u);
  EXPECT_EQ(req->RefCount, 1u);
}

TEST_F(LockShareRoad, UnlockOnAFileWithoutLocksAnswersOne) {
  TestRequest* req = Req(a);
  req->unlockList = {RangeLock(0, 10, 0, 7, a->m_FileHandle, 0, 0)};
  EXPECT_EQ(server.UnlockFile(req), 1);
  ASSERT_EQ(RepliesOf(req).size(), 1u);
  EXPECT_EQ(RepliesOf(req)[0].op, "lock");
  EXPECT_EQ(RepliesOf(req)[0].status, 1);
  EXPECT_EQ(file->lockManager, nullptr);
  // Locks taken, then unlocked through the server.
  server.LockFile(LockReq(a, 0, 10));
  TestRequest* unlock = Req(a);
  unlock->unlockList = req->unlockList;
  server.UnlockFile(unlock);
  EXPECT_EQ(RepliesOf(unlock).back().status, 1);
  EXPECT_TRUE(Locks()->LockList.empty());
}

TEST_F(LockShareRoad, AnOpenConflictingWithAnotherOpensShareModeIsRefused) {
  EXPECT_EQ(GrantOpen(a, 3, 0), 1);
  TestRequest* refused = nullptr;
  EXPECT_EQ(GrantOpen(b, 1, 3, &refused), 0);
  EXPECT_EQ(refused->ntStatus, 0xC0000043u);
  EXPECT_EQ(refused->errorClass, 1u);
  EXPECT_EQ(refused->errorCode, 32u);
  EXPECT_EQ(server.GrantWrite(Req(a, 1, false), 0), 1);
  EXPECT_EQ(server.GrantRead(Req(b, 1, false), 0), 1);  // no record of b's owner
  // Not an open command: refused by the instance.
  EXPECT_EQ(server.GrantOpen(Req(b, 1, false), 0), 0);
  // Once a's record is gone b may open.
  server.RemoveShare(Req(a, 1, false), a->m_FileHandle.Second);
  EXPECT_EQ(GrantOpen(b, 1, 3), 1);
}

TEST_F(LockShareRoad, NfsRequestsAreGrantedWithoutAnyManager) {
  TestRequest* nfs = Req(a, 2, false);
  nfs->openCommand = true;
  EXPECT_EQ(server.GrantOpen(nfs, 0), 1);
  EXPECT_EQ(server.GrantRead(nfs, 0), 1);
  EXPECT_EQ(server.GrantWrite(nfs, 0), 1);
  server.RemoveShare(nfs, 0);
  EXPECT_EQ(file->shareManager, nullptr);
  file->RemoveFileLocks(nfs, 0);
  EXPECT_EQ(file->lockManager, nullptr);
}

TEST_F(LockShareRoad, AFileFirstCheckedThroughATransparentInstanceKeepsATransparentManager) {
  TestRequest opening(nullptr, nullptr, "");
  CompressFileInstance plain(&opening);
  plain.FIType = FI_Type_Transparent;
  Handle128 handle;
  handle.Second = 0x77;
  plain.SetFileHandle(handle);
  TestRequest* first = Req(a, 1, false);
  first->finst = &plain;
  first->openCommand = true;
  first->Command = 5;
  first->desiredAccess = 1;
  EXPECT_EQ(file->GrantOpen(first, 0), 1);
  SharePort* manager = file->shareManager;
  ASSERT_NE(dynamic_cast<TransparentShareManager*>(manager), nullptr);
  EXPECT_EQ(GrantOpen(a, 3, 0), 1);
  EXPECT_EQ(file->shareManager, manager);
  plain.FIType = FI_Type_Compressed;  // counted as the compressed one it was built as
}

TEST_F(LockShareRoad, AnInstanceWithoutAFileRefusesLocksAndUnlocks) {
  TestRequest opening(nullptr, nullptr, "");
  CompressFileInstance detached(&opening);
  for (bool unlock : {false, true}) {
    TestRequest* req = Req(a);
    req->finst = &detached;
    req->lockList = {RangeLock(0, 10, 0, 7, a->m_FileHandle, 0, 0)};
    EXPECT_EQ(unlock ? server.UnlockFile(req) : server.LockFile(req), 1);
    ASSERT_EQ(RepliesOf(req).size(), 1u);
    EXPECT_EQ(RepliesOf(req)[0].status, 0);
    const std::string op = unlock ? "UnlockFile" : "LockFile";
    EXPECT_EQ(log.Messages().back().rfind(MsgHead(1693, "LOGFS", "Error") + "" + op +
                                              " - instance without a file (finst=",
                                          0),
              0u)
        << log.Messages().back();
  }
  EXPECT_EQ(file->lockManager, nullptr);
}

}  // namespace
