// The byte-range lock manager of one file: the read and write checks against
// existing locks, the owner and type rules of lock requests (all or nothing),
// unlocks, the removal of an instance's locks, and the storage-side dummy
// locks of the first two granted requests. Requests are TestRequests of two
// instances (two owners); the storage is the test storage.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Compress/Instance/CompressFileInstance.h"
#include "FileSystem/LockManager.h"
#include "FileSystem/RangeLock.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"

namespace {

constexpr u8 kShared = 1;
constexpr u8 kExclusive = 0;

Handle128 Handle(u64 second) {
  Handle128 h;
  h.First = 0x11;
  h.Second = second;
  return h;
}

// An instance with the given handle, built as the server builds one for a
// CIFS open.
std::unique_ptr<CompressFileInstance> NewInstance(u64 handle) {
  TestRequest opening(nullptr, nullptr, "");
  auto finst = std::make_unique<CompressFileInstance>(&opening);
  finst->SetFileHandle(Handle(handle));
  return finst;
}

class LockManagerTest : public ::testing::Test {
 protected:
  ~LockManagerTest() override {
    for (TestRequest* req : m_Made) req->Release();
  }

  // A request of `finst`'s owner (pid 7, owner words 0) held by the fixture.
  TestRequest* Req(CompressFileInstance& finst) {
    auto* req = new TestRequest(&storage, &server, "f");
    req->finst = &finst;
    req->pid = 7;
    req->fileHandle = finst.m_FileHandle;
    m_Made.push_back(req);
    return req;
  }
  // The lock `finst`'s owner holds over [start, end].
  RangeLock Lock(CompressFileInstance& finst, i64 start, i64 end, u8 type) {
    return RangeLock(start, end, type, 7, finst.m_FileHandle, 0, 0);
  }
  // Asks for the ranges on behalf of `finst`; the manager's answer.
  int LockAs(CompressFileInstance& finst, std::vector<RangeLock> ranges) {
    TestRequest* req = Req(finst);
    req->lockList.assign(ranges.begin(), ranges.end());
    return manager.LockRanges(req);
  }
  std::vector<i64> Starts() const {
    std::vector<i64> out;
    for (const RangeLock& l : manager.LockList) out.push_back(l.Start);
    return out;
  }

  TestLog log;
  TestStorage storage;
  TestServer server;
  std::unique_ptr<CompressFileInstance> m_A = NewInstance(0xA);
  std::unique_ptr<CompressFileInstance> m_B = NewInstance(0xB);
  CompressFileInstance& a = *m_A;
  CompressFileInstance& b = *m_B;
  LockManager manager;

 private:
  std::vector<TestRequest*> m_Made;
};

TEST_F(LockManagerTest, ReadsAgainstAnotherOwnersExclusiveLock) {
  manager.PushSorted(Lock(a, 100, 200, kExclusive));
  struct Case {
    i64 pos;
    u32 len;
    int granted;
  };
  const Case cases[] = {
      {200, 10, 0}, {50, 151, 0}, {50, 51, 0}, {50, 150, 1}, {50, 50, 1}, {201, 10, 1},
      {100, 0, 0},  {150, 0, 0},  {200, 0, 0}, {99, 0, 1},   {201, 0, 1},
  };
  for (const Case& c : cases) {
    TestRequest* req = Req(b);
    EXPECT_EQ(manager.GrantRead(req, c.pos, c.len), c.granted) << c.pos << "+" << c.len;
    if (c.granted == 0) {
      EXPECT_EQ(req->ntStatus, 0xC0000054u);
      EXPECT_EQ(req->errorClass, 1u);
      EXPECT_EQ(req->errorCode, 33u);
    } else {
      EXPECT_EQ(req->errorStatusSets, 0);
    }
  }
  EXPECT_EQ(manager.LockList.size(), 1u);
}

TEST_F(LockManagerTest, ZeroLengthLockConflictsOnlyWithRangesThatReachIntoIt) {
  manager.PushSorted(Lock(a, 500, 500, kExclusive));
  struct Case {
    i64 pos;
    u32 len;
    int granted;
  };
  // At x, around x: refused; before and ending at x, after x: granted.
  const Case cases[] = {{500, 10, 0}, {490, 20, 0}, {490, 10, 1}, {501, 10, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(manager.GrantRead(Req(b), c.pos, c.len), c.granted) << c.pos << "+" << c.len;
}

TEST_F(LockManagerTest, OwnerAndTypeDecideReadsAndWrites) {
  struct Case {
    u8 type;
    bool owner;
    int read;
    int write;
  };
  // Shared: everybody reads, nobody writes; exclusive: only its owner.
  const Case cases[] = {
      {kShared, true, 1, 0},
      {kShared, false, 1, 0},
      {kExclusive, true, 1, 1},
      {kExclusive, false, 0, 0},
  };
  for (const Case& c : cases) {
    LockManager m;
    m.PushSorted(Lock(a, 0, 100, c.type));
    CompressFileInstance& who = c.owner ? a : b;
    EXPECT_EQ(m.GrantRead(Req(who), 10, 10), c.read) << int(c.type) << c.owner;
    TestRequest* write = Req(who);
    EXPECT_EQ(m.GrantWrite(write, 10, 10), c.write) << int(c.type) << c.owner;
    if (c.write == 0) {
      EXPECT_EQ(write->ntStatus, 0xC0000054u);
    }
  }
  // A different owner word of the same instance is another owner.
  manager.PushSorted(Lock(a, 0, 100, kExclusive));
  TestRequest* other = Req(a);
  other->ownerId = 9;
  EXPECT_EQ(manager.GrantWrite(other, 10, 10), 0);
}

TEST_F(LockManagerTest, LockRequestsOfOneRangeByOwnerAndType) {
  struct Case {
    bool sameOwner;
    u8 first;
    u8 second;
    int granted;
  };
  const Case cases[] = {
      {true, kExclusive, kExclusive, 0}, {true, kShared, kShared, 1},
      {true, kShared, kExclusive, 1},    {true, kExclusive, kShared, 1},
      {false, kShared, kShared, 1},      {false, kExclusive, kShared, 0},
      {false, kShared, kExclusive, 0},
  };
  for (const Case& c : cases) {
    LockManager m;
    TestRequest* first = Req(a);
    first->lockList = {Lock(a, 10, 20, c.first)};
    ASSERT_EQ(m.LockRanges(first), 1);
    CompressFileInstance& who = c.sameOwner ? a : b;
    TestRequest* second = Req(who);
    second->lockList = {Lock(who, 10, 20, c.second)};
    EXPECT_EQ(m.LockRanges(second), c.granted) << c.sameOwner << int(c.first) << int(c.second);
    EXPECT_EQ(m.LockList.size(), c.granted == 1 ? 2u : 1u);
    if (c.granted == 0) {
      EXPECT_EQ(second->ntStatus, 0xC0000055u);
      EXPECT_EQ(second->errorClass, 1u);
      EXPECT_EQ(second->errorCode, 33u);
    }
  }
}

TEST_F(LockManagerTest, ALockRequestIsGrantedWholeOrNotAtAll) {
  ASSERT_EQ(LockAs(a, {Lock(a, 1000, 1100, kExclusive)}), 1);
  // Only the second range conflicts: nothing of the request is added.
  EXPECT_EQ(LockAs(b, {Lock(b, 0, 10, kExclusive), Lock(b, 1050, 1060, kExclusive)}), 0);
  EXPECT_EQ(Starts(), (std::vector<i64>{1000}));
  // The request's own ranges are not tested against each other.
  EXPECT_EQ(LockAs(b, {Lock(b, 0, 50, kExclusive), Lock(b, 20, 60, kExclusive),
                       Lock(b, 20, 30, kExclusive)}),
            1);
  EXPECT_EQ(Starts(), (std::vector<i64>{0, 20, 20, 1000}));
  // Equal starts keep their insertion order.
  EXPECT_EQ(std::next(manager.LockList.begin())->End, 60);
}

TEST_F(LockManagerTest, UnlocksRemoveEqualRecordsAndStopAtARangeNotHeld) {
  manager.PushSorted(Lock(a, 10, 20, kExclusive));
  manager.PushSorted(RangeLock(10, 20, kShared, 99, a.m_FileHandle, 5, 6));
  manager.PushSorted(Lock(a, 30, 40, kExclusive));
  TestRequest* req = Req(a);
  // The first range is not held: the held one behind it stays too.
  req->unlockList = {Lock(a, 0, 5, kExclusive), Lock(a, 30, 40, kExclusive)};
  EXPECT_EQ(manager.UnlockRanges(req), 1);
  EXPECT_EQ(manager.LockList.size(), 3u);
  // One range removes both records equal to it, whatever their type and owner
  // words.
  req->unlockList = {Lock(a, 10, 20, kExclusive)};
  EXPECT_EQ(manager.UnlockRanges(req), 1);
  EXPECT_EQ(Starts(), (std::vector<i64>{30}));
  // Another instance's handle makes another record.
  req->unlockList = {Lock(b, 30, 40, kExclusive)};
  EXPECT_EQ(manager.UnlockRanges(req), 1);
  EXPECT_EQ(manager.LockList.size(), 1u);
  // An empty list and a request without a list answer 1.
  manager.LockList.clear();
  EXPECT_EQ(manager.UnlockRanges(req), 1);
}

TEST_F(LockManagerTest, RemovingAnInstancesLocksLeavesEveryOtherLock) {
  manager.PushSorted(Lock(a, 0, 10, kExclusive));
  manager.PushSorted(RangeLock(5, 50, kShared, 3, a.m_FileHandle, 1, 2));
  manager.PushSorted(Lock(b, 20, 30, kShared));
  Handle128 sameSecondHalf = b.m_FileHandle;
  sameSecondHalf.First = 0x22;
  manager.PushSorted(RangeLock(60, 70, kExclusive, 7, sameSecondHalf, 0, 0));
  manager.RemoveFileLocks(Req(b), b.m_FileHandle.Second);
  EXPECT_EQ(Starts(), (std::vector<i64>{0, 5, 60}));
  manager.RemoveFileLocks(Req(a), 0);
  EXPECT_EQ(Starts(), (std::vector<i64>{60}));
}

TEST_F(LockManagerTest, TheFirstTwoGrantedRequestsSendTheDummyLocks) {
  storage.lockAnswer = 1;
  storage.Defer(TestStorage::Op::Lock);
  std::memset(DummyLock1, 0, 2);
  std::memset(DummyLock2Short, 0, 2);
  TestRequest* first = Req(a);
  first->largeFileLock = 1;
  first->pid = 0x12345;
  first->lockList = {RangeLock(0, 10, kExclusive, 0x12345, a.m_FileHandle, 0, 0)};
  EXPECT_EQ(manager.LockRanges(first), 1);
  EXPECT_EQ(manager.DummyLockState, 2u);
  EXPECT_EQ(manager.DummyLockFid, a.m_FileHandle);
  EXPECT_EQ(first->storageLockPending, 1);
  EXPECT_EQ(DummyLock1[0], 0x45);
  EXPECT_EQ(DummyLock1[1], 0x23);

  // A refused request changes nothing.
  TestRequest* refused = Req(b);
  refused->lockList = {Lock(b, 5, 8, kExclusive)};
  EXPECT_EQ(manager.LockRanges(refused), 0);
  EXPECT_EQ(manager.DummyLockState, 2u);

  TestRequest* second = Req(b);
  second->lockList = {RangeLock(100, 110, kExclusive, 0xBEEF, b.m_FileHandle, 0, 0)};
  EXPECT_EQ(manager.LockRanges(second), 1);
  EXPECT_EQ(manager.DummyLockState, 3u);
  EXPECT_EQ(DummyLock2Short[0], 0xEF);
  EXPECT_EQ(DummyLock2Short[1], 0xBE);

  TestRequest* third = Req(b);
  third->lockList = {Lock(b, 200, 210, kExclusive)};
  EXPECT_EQ(manager.LockRanges(third), 1);
  EXPECT_EQ(third->storageLockPending, 0);
  EXPECT_EQ(manager.DummyLockState, 3u);
  using Sent = std::pair<u64, u64>;
  EXPECT_EQ(storage.locks, (std::vector<Sent>{{0xFFFFFFFFFFFFFFFDull, 1}, {0xFFFFFFFCull, 1}}));
  // The storage locks give back their references when they complete.
  EXPECT_EQ(first->RefCount, 2u);
  storage.RunAll();
  EXPECT_EQ(first->RefCount, 1u);
  EXPECT_EQ(first->storageLockPending, 0);
  EXPECT_EQ(manager.LockList.size(), 3u);
}

TEST_F(LockManagerTest, DummyLockWaitsForARequestHandleAndForAStartedStorageLock) {
  storage.lockAnswer = 1;
  // A zero request handle sends nothing; the next request tries again.
  TestRequest* zero = Req(a);
  zero->fileHandle = Handle128{};
  zero->lockList = {Lock(a, 0, 1, kShared)};
  EXPECT_EQ(manager.LockRanges(zero), 1);
  EXPECT_EQ(manager.DummyLockState, 1u);
  EXPECT_TRUE(storage.locks.empty());
  // A storage side that does not start the lock: no mark, the state stays.
  storage.lockAnswer = 0;
  TestRequest* notStarted = Req(a);
  notStarted->lockList = {Lock(a, 2, 3, kShared)};
  EXPECT_EQ(manager.LockRanges(notStarted), 1);
  EXPECT_EQ(manager.DummyLockState, 1u);
  EXPECT_EQ(notStarted->storageLockPending, 0);
  EXPECT_EQ(notStarted->RefCount, 1u);
  EXPECT_EQ(manager.DummyLockFid, Handle128{});
  EXPECT_EQ(storage.locks.size(), 1u);
  // Answered inline: the completion has cleared the mark before the return.
  storage.lockAnswer = 1;
  TestRequest* inlineDone = Req(a);
  inlineDone->lockList = {Lock(a, 4, 5, kShared)};
  EXPECT_EQ(manager.LockRanges(inlineDone), 1);
  EXPECT_EQ(manager.DummyLockState, 2u);
  EXPECT_EQ(inlineDone->storageLockPending, 0);
  EXPECT_EQ(inlineDone->RefCount, 1u);
  // A lock request without ranges is granted without a dummy lock.
  TestRequest* none = Req(b);
  EXPECT_EQ(manager.LockRanges(none), 1);
  EXPECT_EQ(manager.DummyLockState, 2u);
  EXPECT_EQ(storage.locks.size(), 2u);
}

TEST_F(LockManagerTest, AnUnknownDummyLockStateIsReportedAndTheLockGranted) {
  manager.DummyLockState = 7;
  EXPECT_EQ(LockAs(a, {Lock(a, 0, 10, kExclusive)}), 1);
  EXPECT_EQ(manager.LockList.size(), 1u);
  EXPECT_EQ(manager.DummyLockState, 7u);
  EXPECT_TRUE(storage.locks.empty());
  const std::vector<std::string> lines = log.Messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), MsgHead(1912, "LOGFS", "Error") + "LockRanges() Unknown Lock State");
}

}  // namespace
