// The lock manager, share managers and hole tracker that a compressed file
// owns: their records, their empty-state answers, and what they decide for a
// request that carries none of the protocol layer's members (the base
// request's neutral answers).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/File/CompressFileManagers.h"
#include "Compress/Segment/FileSegment.h"
#include "FileSystem/LockManager.h"
#include "Utils/PrintLog.h"
#include "FileSystem/RangeLock.h"
#include "FileSystem/Share.h"
#include "FileSystem/ShareManager.h"
#include "Utils/SysLog.h"
#include "Compress/Instance/TransparentHoleTracker.h"
#include "FileSystem/TransparentShareManager.h"
#include "tests/compress/fakes/CompressFileFakes.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

bool Logged(const TestDir& dir, const std::string& text) {
  for (const std::string& line : LogMessages(dir))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class ManagersTest : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
    req = new FakeRequest();
    finst = new CompressFileInstance(req);
    Handle128 h;
    h.First = 0x0102030405060708ull;
    h.Second = 0x1234;
    finst->SetFileHandle(h);
    req->finst = finst;
  }
  void TearDown() override {
    delete finst;
    req->Release();
  }

  TestDir dir;
  FakeRequest* req = nullptr;
  CompressFileInstance* finst = nullptr;
};

Handle128 Fid(u64 first, u64 second) {
  Handle128 h;
  h.First = first;
  h.Second = second;
  return h;
}

}  // namespace

TEST(RangeLockTest, RecordsAndConflictRule) {
  const RangeLock zero;
  EXPECT_EQ(zero.Start, 0);
  EXPECT_EQ(zero.End, 0);
  EXPECT_EQ(zero.Type, 0);
  EXPECT_EQ(zero.Pid, 0u);
  EXPECT_EQ(zero.Fid, Handle128{});
  EXPECT_EQ(zero.OwnerId, 0u);
  EXPECT_EQ(zero.OwnerContext, 0u);

  const RangeLock lock(100, 200, 0, 7, Fid(1, 2), 8, 9);
  struct Case {
    i64 start;
    i64 end;
    bool conflicts;
  };
  const Case cases[] = {
      {200, 210, true},   // begins at the lock's End
      {50, 200, false},   // ends exactly at End
      {50, 201, true},    // surrounds the lock
      {50, 100, false},   // ends at Start
      {50, 101, true},    // ends inside
      {201, 211, false},  // after the lock
      {100, 100, true},   // zero length at Start
      {150, 150, true},   // zero length inside
      {200, 200, true},   // zero length at End
      {99, 99, false},   {201, 201, false},
  };
  for (const Case& c : cases) {
    const RangeLock r(c.start, c.end, 0, 0, Handle128{}, 0, 0);
    EXPECT_EQ(lock.Conflicts(r), c.conflicts) << c.start << ".." << c.end;
  }

  // Equality is Start, End and Fid; ownership is the four owner values.
  const RangeLock other(100, 200, 1, 99, Fid(1, 2), 98, 97);
  EXPECT_TRUE(lock == other);
  EXPECT_FALSE(lock.IsLockOwner(other));
  EXPECT_TRUE(lock.IsLockOwner(RangeLock(0, 1, 1, 7, Fid(1, 2), 8, 9)));
  EXPECT_FALSE(lock == RangeLock(100, 200, 0, 7, Fid(1, 3), 8, 9));
  EXPECT_TRUE(lock > other);  // equal starts count as greater
  EXPECT_FALSE(RangeLock(-5, 0, 0, 0, Handle128{}, 0, 0) > lock);
}

TEST_F(ManagersTest, EmptyLockManagerGrantsAndABaseRequestChangesNothing) {
  auto manager = std::make_unique<LockManager>();
  EXPECT_TRUE(manager->LockList.empty());
  EXPECT_EQ(manager->DummyLockState, 0u);
  EXPECT_EQ(manager->DummyLockFid, Handle128{});

  EXPECT_EQ(manager->GrantRead(req, 0, 65536), 1);
  EXPECT_EQ(manager->GrantWrite(req, 1000, 10), 1);
  EXPECT_EQ(manager->UnlockRanges(req), 1);
  manager->RemoveFileLocks(req, 0x1234);

  // A base request asks for no range: granted, nothing added, and no dummy
  // lock is sent (the request has no client endpoint to send it through).
  EXPECT_EQ(manager->LockRanges(req), 1);
  EXPECT_TRUE(manager->LockList.empty());
  EXPECT_EQ(manager->DummyLockState, 0u);

  // Another owner's exclusive lock refuses what overlaps it.
  manager->PushSorted(RangeLock(100, 200, 0, 1, Fid(5, 5), 1, 1));
  EXPECT_EQ(manager->GrantRead(req, 0, 10), 1);
  EXPECT_EQ(manager->GrantRead(req, 150, 10), 0);
  EXPECT_EQ(manager->GrantWrite(req, 150, 10), 0);
  EXPECT_EQ(manager->UnlockRanges(req), 1);
  manager->RemoveFileLocks(req, 0x1234);
  EXPECT_EQ(manager->LockList.size(), 1u);
}

TEST(LockManagerTest, PushSortedKeepsStartOrderAndInsertionOrderOfEqualStarts) {
  LockManager manager;
  manager.PushSorted(RangeLock(300, 400, 0, 1, Handle128{}, 0, 0));
  manager.PushSorted(RangeLock(100, 150, 0, 2, Handle128{}, 0, 0));
  manager.PushSorted(RangeLock(100, 120, 0, 3, Handle128{}, 0, 0));
  manager.PushSorted(RangeLock(-10, 0, 0, 4, Handle128{}, 0, 0));
  manager.PushSorted(RangeLock(300, 301, 0, 5, Handle128{}, 0, 0));
  std::vector<u32> pids;
  for (const RangeLock& l : manager.LockList) pids.push_back(l.Pid);
  EXPECT_EQ(pids, (std::vector<u32>{4, 2, 3, 1, 5}));
}

TEST(LockManagerTest, DummyLockRecords) {
  const u8 long1[20] = {0,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF,
                        0xFF, 0xFF, 0, 0, 0,    0,    1,    0,    0,    0};
  const u8 short2[10] = {0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(DummyLock1, long1, sizeof long1));
  EXPECT_EQ(DummyLock2[8], 0xFC);
  EXPECT_EQ(DummyLock1Short[2], 0xFD);
  EXPECT_EQ(0, std::memcmp(DummyLock2Short, short2, sizeof short2));
}

TEST(ShareTest, ConflictRule) {
  const Share zero;
  EXPECT_EQ(zero.Access, 0u);
  EXPECT_EQ(zero.ShareMode, 0u);
  EXPECT_EQ(zero.OwnerContext, 0u);
  EXPECT_EQ(zero.TimeWarp, 0u);
  const Share three(1, 2, Fid(3, 4));
  EXPECT_EQ(three.Fid, Fid(3, 4));
  EXPECT_EQ(three.OwnerContext, 0u);
  EXPECT_EQ(three.TimeWarp, 0u);

  struct Case {
    u32 access, share;          // existing record
    u32 candAccess, candShare;  // candidate
    bool conflicts;
  };
  const Case cases[] = {
      {1, 1, 1, 1, false},            // readers that share read
      {1, 1, 3, 3, true},             // existing readers do not share write
      {0, 0, 3, 0, false},            // no read or write data: never conflicts
      {3, 0, 0x80000000u, 0, false},  // generic read alone is no conflict bit
      {2, 3, 1, 0, true},             // candidate shares nothing
      {3, 3, 3, 3, false},
  };
  for (const Case& c : cases) {
    const Share e(c.access, c.share, Fid(1, 1));
    const Share cand(c.candAccess, c.candShare, Fid(2, 2));
    EXPECT_EQ(e.Conflicts(nullptr, cand), c.conflicts)
        << c.access << "/" << c.share << " vs " << c.candAccess << "/" << c.candShare;
  }
  Share warped(3, 0, Fid(2, 2));
  warped.TimeWarp = 5;
  EXPECT_FALSE(Share(3, 0, Fid(1, 1)).Conflicts(nullptr, warped));
}

TEST_F(ManagersTest, ShareManagerEmptyStateAndAnOpenWithoutCommand) {
  std::unique_ptr<BaseShareManager> manager = std::make_unique<ShareManager>();
  EXPECT_TRUE(manager->GrantRead(req, 0));
  EXPECT_TRUE(manager->GrantWrite(req, 0));
  // Not found, but LOGCIFS is below 100: nothing written.
  manager->RemoveShare(req, 0);
  EXPECT_FALSE(Logged(dir, "RemoveShare"));
  // Command 0 is no command of the table: recorded as asking for nothing.
  EXPECT_TRUE(manager->GrantOpen(req, 0x1234));
  EXPECT_TRUE(Logged(dir, MsgHead(1919, "LOGFS", "Error") + "GrantOpen Unknown Command: 0x0"));
  EXPECT_EQ(static_cast<ShareManager*>(manager.get())->ShareList.size(), 1u);
}

TEST_F(ManagersTest, ShareManagerRemoveOfUnknownOwnerIsReportedAtLevel100) {
  gSysLog.ActivateLogGroup(LOGCIFS, LOG_REPORT);
  ShareManager manager;
  manager.RemoveShare(req, 0);
  const std::string text = TestDir::ReadFile(dir.file("Revert.log"));
  EXPECT_NE(text.find("RemoveShare[compressed]: FileName=f.cmp, Fid=0x102030405060708-0x1234, "
                      "Handle=08070605040302013412000000000000 was not found\n"),
            std::string::npos)
      << text;
}

TEST_F(ManagersTest, ShareManagerOverAnotherOwnersRecordGrantsAndKeepsIt) {
  ShareManager manager;
  manager.ShareList.push_back(Share(1, 1, Fid(9, 9)));
  EXPECT_TRUE(manager.GrantRead(req, 0));
  EXPECT_TRUE(manager.GrantWrite(req, 0));
  manager.RemoveShare(req, 0);
  EXPECT_EQ(manager.ShareList.size(), 1u);
}

TEST_F(ManagersTest, TransparentShareManagerEmptyStateDisabledAndAnOpenWithoutCommand) {
  TransparentShareManager manager;
  EXPECT_EQ(manager.find(req), nullptr);
  EXPECT_TRUE(manager.GrantRead(req, 0));
  EXPECT_TRUE(manager.GrantWrite(req, 0));
  manager.RemoveShare(req, 0);
  EXPECT_TRUE(manager.Buckets.empty());

  // Switched off: everything is granted and nothing recorded.
  gCfgParams.TransparentShareMode = 1;
  EXPECT_TRUE(manager.GrantOpen(req, 0));
  EXPECT_TRUE(manager.Buckets.empty());
  gCfgParams.TransparentShareMode = 0;

  // An instance without names is the file with empty names.
  EXPECT_TRUE(manager.GrantOpen(req, 0));
  EXPECT_TRUE(Logged(dir, MsgHead(1928, "LOGFS", "Error") + "GrantOpen Unknown Command: 0x0"));
  ASSERT_EQ(manager.Buckets.size(), 1u);
  EXPECT_EQ(manager.Buckets.begin()->first, 0u);
  EXPECT_EQ(manager.Buckets.begin()->second.front().FileNameLen, 0u);
  ASSERT_NE(manager.find(req), nullptr);
  manager.RemoveShare(req, 0);
  EXPECT_TRUE(manager.Buckets.empty());
}

TEST(TransparentShareManagerTest, EntriesOwnCopiesOfNamesAndRecords) {
  const u8 share[] = {'s', 0, 'h', 0};
  const u8 file[] = {'a', 0, 'b', 0, 'c', 0};
  TransparentShareManager::TrShareKeyHelper entry(share, sizeof share, file, sizeof file);
  entry.Records.push_back(Share(1, 1, Fid(1, 1)));
  TransparentShareManager::TrShareKeyHelper copy = entry;
  entry.FileName[0] = 'x';
  entry.Records.clear();
  EXPECT_EQ(copy.ShareNameLen, 4u);
  EXPECT_EQ(copy.FileNameLen, 6u);
  EXPECT_EQ(copy.FileName[0], 'a');
  EXPECT_EQ(copy.Records.size(), 1u);

  u8* wide = new u8[4]{'a', 0, 0, 0};
  TransparentShareManager::UnicodeHelper owned(wide, 2, true);  // freed by the helper
  TransparentShareManager::UnicodeHelper borrowed(file, sizeof file, false);
  EXPECT_EQ(borrowed.Length, 6u);
}

TEST_F(ManagersTest, HoleTrackerConstructionGeometryAndAFirstQuestion) {
  struct Case {
    u32 size, blockSize, firstBlock;
  };
  const Case cases[] = {
      {0, 4096, 2},    {512, 4096, 2},  {513, 4096, 2},
      {4608, 4096, 2}, {4609, 4096, 3}, {0xFFFFFFFFu, 65536, 65535 + 2},
      {1000, 0, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TransparentHoleTracker::_firstBlockAfterIndex(c.size, c.blockSize), c.firstBlock)
        << c.size << "/" << c.blockSize;

  ActiveWritesMap writes;
  TransparentHoleTracker tracker(10000, 4096, writes);
  EXPECT_EQ(tracker.fileSize, 10000u);
  EXPECT_EQ(tracker.blockSize, 4096u);
  EXPECT_EQ(&tracker.activeWrites, &writes);
  EXPECT_EQ(tracker.phase, TransparentHoleTracker::PhaseTracking);
  EXPECT_EQ(tracker.bytecount, 0u);
  EXPECT_EQ(tracker.curBlock, 4u);
  EXPECT_EQ(tracker.maxOffset, 0u);
  EXPECT_FALSE(tracker.interrupted);
  EXPECT_TRUE(tracker.shouldSkipOptimizePartial());

  EXPECT_FALSE(tracker._offsetIsInBlock(511, 0));
  EXPECT_TRUE(tracker._offsetIsInBlock(512, 0));
  EXPECT_TRUE(tracker._offsetIsInBlock(512 + 4095, 0));
  EXPECT_FALSE(tracker._offsetIsInBlock(512 + 4096, 0));
  EXPECT_TRUE(tracker._offsetIsInBlock(512 + 4096, 1));

  // Nothing rewritten yet: neither the copy-down nor the cut may start, and
  // the plan is not broken by being asked.
  EXPECT_FALSE(tracker.canTruncate());
  EXPECT_FALSE(tracker.proceedToOptimizeFull());
  EXPECT_FALSE(tracker.interrupted);
  EXPECT_TRUE(tracker.shouldSkipOptimizePartial());

  // offsetToTruncate wraps modulo 2^32.
  tracker.maxOffset = 100;
  tracker.blockGap = 1;
  EXPECT_EQ(tracker.offsetToTruncate(), 100u - 4096u);
  EXPECT_EQ(tracker.blockToStartOptimizeFull(), 1u);
}

TEST_F(ManagersTest, CompressedFileCallsReachTheManagersAndDeleteThem) {
  ActiveWritesMap writes;
  LockManager* locks = new LockManager();
  BaseShareManager* shares = new TransparentShareManager();
  TransparentHoleTracker* tracker = new TransparentHoleTracker(100, 4096, writes);
  EXPECT_EQ(CompressFileManagers::LockGrantRead(locks, req, 0, 1), 1);
  EXPECT_EQ(CompressFileManagers::LockGrantWrite(locks, req, 0, 1), 1);
  EXPECT_EQ(CompressFileManagers::UnlockRanges(locks, req), 1);
  EXPECT_EQ(CompressFileManagers::LockRanges(locks, req), 1);
  CompressFileManagers::RemoveFileLocks(locks, req, 0);
  EXPECT_EQ(CompressFileManagers::ShareGrantRead(shares, req, 0), 1);
  EXPECT_EQ(CompressFileManagers::ShareGrantWrite(shares, req, 0), 1);
  EXPECT_EQ(CompressFileManagers::ShareGrantOpen(shares, req, 0), 1);
  CompressFileManagers::ShareRemove(shares, req, 0);
  EXPECT_FALSE(CompressFileManagers::HoleTrackerProceedToOptimizeFull(tracker));
  EXPECT_EQ(CompressFileManagers::HoleTrackerBlockToStartOptimizeFull(tracker), 0u);
  // The leak checker of the sanitizer build verifies that these free. The
  // deletes log no numbered message.
  const size_t before = LogMessages(dir).size();
  CompressFileManagers::DeleteLockManager(locks);
  CompressFileManagers::DeleteShareManager(shares);
  CompressFileManagers::DeleteHoleTracker(tracker);
  CompressFileManagers::DeleteLockManager(nullptr);
  EXPECT_EQ(LogMessages(dir).size(), before);
}
