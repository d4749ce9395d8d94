// The share managers: the candidate record of an open by command, the open
// check against the records of other owners, the read and write rights of an
// owner's record, removals, and the transparent manager's tables keyed by
// share name and file name.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Compress/Instance/CompressFileInstance.h"
#include "FileSystem/ShareManager.h"
#include "FileSystem/TransparentShareManager.h"
#include "Utils/CfgParams.h"
#include "Utils/SysLog.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

// Each character becomes a little-endian unit with a zero high byte, so "abc" turns into 61 00 62
// 00 63 00. This holds for ASCII text only.
std::vector<u8> Utf16(const std::string& text) {
  std::vector<u8> out;
  for (char c : text) {
    out.push_back(static_cast<u8>(c));
    out.push_back(0);
  }
  return out;
}

// An instance with a handle, a share name and a file name (8-bit or UTF-16).
std::unique_ptr<CompressFileInstance> Instance(u64 handle, const std::string& share,
                                               const std::string& name, bool unicode = false) {
  TestRequest opening(nullptr, nullptr, "");
  auto finst = std::make_unique<CompressFileInstance>(&opening);
  Handle128 h;
  // The first half is the same for all instances, so they differ by the second half alone. Its
  // distinct bytes make the byte order visible in the logged handle, which starts with 08070605.
  h.First = 0x0102030405060708ull;
  h.Second = handle;
  finst->SetFileHandle(h);
  // An empty share name is never set, which gives the tests an instance that has no share name at
  // all.
  if (!share.empty()) {
    const std::vector<u8> wide = Utf16(share);
    finst->SetShareName(wide.data(), static_cast<u16>(wide.size()));
  }
  const std::vector<u8> bytes = unicode ? Utf16(name) : std::vector<u8>(name.begin(), name.end());
  // Two zeroed bytes past the name end it in either encoding. The stored length leaves them out
  // and counts bytes, not characters: "Name" in UTF-16 has length 8.
  finst->m_pFileName = new u8[bytes.size() + 2]();
  std::memcpy(finst->m_pFileName, bytes.data(), bytes.size());
  finst->m_FileNameLen = static_cast<u16>(bytes.size());
  finst->m_FileNameIsUnicode = unicode;
  return finst;
}

class ShareManagerTest : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  // Both instances name the same file but have different handles, so to the managers they are two
  // owners of one file.
  ShareManagerTest() {
    a = Instance(0xA, "share", "file");
    b = Instance(0xB, "share", "file");
  }
  ~ShareManagerTest() override {
    // This runs before the members are destroyed, so the requests go while the storage, the server
    // and the instances they point at still exist.
    for (TestRequest* req : m_Made) req->Release();
    gCfgParams.TransparentShareMode = 0;
  }

  // The fixture keeps the creation reference and gives it back at the end, so a test must not
  // release what it gets from here.
  TestRequest* Req(CompressFileInstance* finst) {
    auto* req = new TestRequest(&storage, &server, "f.cmp");
    req->finst = finst;
    req->openCommand = true;
    m_Made.push_back(req);
    return req;
  }
  // An NT open (command 5) of `finst` asking `access` and sharing `share`.
  TestRequest* Open(CompressFileInstance* finst, u32 access, u32 share) {
    TestRequest* req = Req(finst);
    req->Command = 5;
    req->desiredAccess = access;
    req->shareAccess = share;
    return req;
  }
  // The whole line has to match, head included; a part of it is not enough.
  bool Logged(const std::string& line) const {
    for (const std::string& l : log.Messages())
      if (l == line) return true;
    return false;
  }

  TestLog log;
  TestStorage storage;
  TestServer server;
  std::unique_ptr<CompressFileInstance> a;
  std::unique_ptr<CompressFileInstance> b;

 private:
  std::vector<TestRequest*> m_Made;
};

TEST_F(ShareManagerTest, CandidateRecordByCommand) {
  // The line checked at the end is a report of this group, which has to be switched on before the
  // candidates are built.
  gSysLog.ActivateLogGroup(LOGCIFS, LOG_REPORT);
  struct Case {
    u16 command;
    u32 word;
    u32 access;
    u32 shareMode;
  };
  // For commands 2 and 45 the low bits give the access plus one, with 3 becoming 0, and the next
  // field gives the sharing less one, with 0 staying 0. So 0x62 has access 2 and sharing 6 and
  // yields 3 and 5. Command 3 yields 3 and 0 whatever the word is, and the remaining ones take
  // both values from the request unchanged.
  const Case cases[] = {
      // Open-mode word: the access field and the sharing field.
      {2, 0x00, 1, 0},
      {2, 0x01, 2, 0},
      {2, 0x02, 3, 0},
      {2, 0x03, 0, 0},
      {2, 0x10, 1, 0},
      {2, 0x20, 1, 1},
      {2, 0x30, 1, 2},
      {2, 0x40, 1, 3},
      {2, 0x50, 1, 4},
      {45, 0x62, 3, 5},
      {45, 0x71, 2, 6},
      {3, 0x12345, 3, 0},
      {5, 0x80000000u, 0x80000000u, 7},
      {160, 2, 2, 7},
      {162, 1, 1, 7},
  };
  for (const Case& c : cases) {
    TestRequest* req = Req(a.get());
    req->Command = c.command;
    req->desiredAccess = c.word;
    // The same sharing value goes into each request, so a 7 in the result shows that it was copied
    // and any other value that it came from the word.
    req->shareAccess = 7;
    req->OwnerContext = 44;
    req->TimeWarp = 55;
    // The number passed here is the one the error for an unknown command carries, as the next test
    // shows.
    const Share cand = BaseShareManager::Candidate(req, 1919);
    EXPECT_EQ(cand.Access, c.access) << c.command << "/" << c.word;
    EXPECT_EQ(cand.ShareMode, c.shareMode) << c.command << "/" << c.word;
    EXPECT_EQ(cand.Fid, a->m_FileHandle);
    EXPECT_EQ(cand.OwnerContext, 44u);
    EXPECT_EQ(cand.TimeWarp, 55u);
  }
  EXPECT_TRUE(Logged(MsgHead("LOGCIFS", "Report") + "GrantOpen Share=0"));
}

TEST_F(ShareManagerTest, AnUnknownCommandIsRecordedAndItsOwnerMayNeitherReadNorWrite) {
  ShareManager manager;
  TestRequest* open = Req(a.get());
  open->Command = 0x77;
  EXPECT_TRUE(manager.GrantOpen(open, 0));
  EXPECT_TRUE(Logged(MsgHead(1919, "LOGFS", "Error") + "GrantOpen Unknown Command: 0x77"));
  // The open is granted in spite of the error, but its record has no access bits, so both kinds of
  // I/O are refused to this owner from then on.
  ASSERT_EQ(manager.ShareList.size(), 1u);
  EXPECT_EQ(manager.ShareList.front().Access, 0u);
  for (bool write : {false, true}) {
    TestRequest* io = Req(a.get());
    EXPECT_FALSE(write ? manager.GrantWrite(io, 0) : manager.GrantRead(io, 0));
    EXPECT_EQ(io->replyMode, 1);
    EXPECT_EQ(io->ntStatus, 0xC0000043u);
    EXPECT_EQ(io->errorClass, 1u);
    // The code tells the refusals apart: 12 when the owner's record lacks the right, 32 when an
    // open conflicts with another owner.
    EXPECT_EQ(io->errorCode, 12u);
  }
  // It conflicts with nobody, and another owner without a record is granted.
  EXPECT_TRUE(manager.GrantOpen(Open(b.get(), 3, 0), 0));
  EXPECT_TRUE(manager.GrantRead(Req(Instance(0xC, "s", "f").get()), 0));
}

TEST_F(ShareManagerTest, OpensConflictByAccessShareModeAndTimeWarp) {
  ShareManager manager;
  // Readers that share read coexist; a writer sharing all is refused.
  EXPECT_TRUE(manager.GrantOpen(Open(a.get(), 1, 1), 0));
  EXPECT_TRUE(manager.GrantOpen(Open(b.get(), 1, 1), 0));
  auto c = Instance(0xC, "share", "file");
  // What the writer is willing to share does not help: the two records share value 1 only, and its
  // access 3 asks for more than that.
  TestRequest* writer = Open(c.get(), 3, 3);
  writer->replyMode = 4;
  EXPECT_FALSE(manager.GrantOpen(writer, 0));
  // The refusal sets the reply mode once, yet the value the request arrived with has to survive.
  EXPECT_EQ(writer->replyModeSets, 1);
  EXPECT_EQ(writer->replyMode, 4);
  EXPECT_EQ(writer->ntStatus, 0xC0000043u);
  EXPECT_EQ(writer->errorClass, 1u);
  EXPECT_EQ(writer->errorCode, 32u);
  // Another time-warp token never conflicts; neither does an open that asks
  // only generic read (Access & 3 == 0).
  TestRequest* warped = Open(c.get(), 3, 0);
  warped->TimeWarp = 9;
  EXPECT_TRUE(manager.GrantOpen(warped, 0));
  auto d = Instance(0xD, "share", "file");
  EXPECT_TRUE(manager.GrantOpen(Open(d.get(), 0x80000000u, 0), 0));
  // The four are a, b, the open with the other token and d. The refused writer left no record
  // behind.
  EXPECT_EQ(manager.ShareList.size(), 4u);
  // Generic read counts as a read right.
  EXPECT_TRUE(manager.GrantRead(Req(d.get()), 0));
}

TEST_F(ShareManagerTest, AnOwnersRecordAnswersBeforeLaterConflictsButNotEarlierOnes) {
  ShareManager manager;
  EXPECT_TRUE(manager.GrantOpen(Open(a.get(), 1, 3), 0));
  // This is granted because the check holds both ways: a shares what b asks for, and b shares what
  // a has.
  EXPECT_TRUE(manager.GrantOpen(Open(b.get(), 3, 0x7), 0));
  // a's record comes first: a's second open is granted, nothing added.
  EXPECT_TRUE(manager.GrantOpen(Open(a.get(), 3, 0), 0));
  // The second open asks 3 and shares nothing, which would clash with b's record. The walk stops
  // at a's own record before it gets there, so list order decides the result.
  EXPECT_EQ(manager.ShareList.size(), 2u);
  EXPECT_TRUE(
      Logged(MsgHead(1920, "LOGFS", "Error") +
             "GrantOpen[compressed] FileName=f.cmp, "
             "Fid=0x102030405060708-0xa, Handle=08070605040302010A00000000000000 already exists"));
  // A conflicting record before the owner's refuses it.
  ShareManager second;
  EXPECT_TRUE(second.GrantOpen(Open(b.get(), 3, 3), 0));
  TestRequest* ownerOpen = Open(a.get(), 1, 3);
  // The owner is known by its handle together with this context, so it is set before the record is
  // made from the request.
  ownerOpen->OwnerContext = 5;
  // The record is placed by hand behind b's, because the order is what this part tests.
  second.ShareList.push_back(BaseShareManager::Candidate(ownerOpen, 1919));
  // Now b shares nothing and stands first, so the walk meets the conflict before it can reach the
  // owner's record.
  second.ShareList.front().ShareMode = 0;
  EXPECT_FALSE(second.GrantOpen(ownerOpen, 0));
}

TEST_F(ShareManagerTest, ReadAndWriteRightsOfTheOwnersRecord) {
  struct Case {
    u32 access;
    bool read;
    bool write;
  };
  // Bits outside the lowest two count as well: 0x20 and 0x20000000 give reading alone, and
  // 0x10000000 gives both. A record whose bits give neither, such as 0x4, refuses both.
  const Case cases[] = {
      {0x1, true, false},         {0x2, false, true},        {0x20, true, false},
      {0x10000000, true, true},   {0x20000000, true, false}, {0x40000000, false, true},
      {0x80000000u, true, false}, {0x4, false, false},
  };
  for (const Case& c : cases) {
    // Each case needs an empty manager, since an earlier record of the same owner would answer the
    // open and keep the old access.
    ShareManager manager;
    ASSERT_TRUE(manager.GrantOpen(Open(a.get(), c.access, 7), 0));
    EXPECT_EQ(manager.GrantRead(Req(a.get()), 0), c.read) << std::hex << c.access;
    // The I/O request carries no access of its own; the answer comes from the record its open
    // left.
    EXPECT_EQ(manager.GrantWrite(Req(a.get()), 0), c.write) << std::hex << c.access;
    // Another owner has no record here and is granted.
    EXPECT_TRUE(manager.GrantWrite(Req(b.get()), 0));
  }
}

TEST_F(ShareManagerTest, RemoveShareTakesTheOwnersRecordOrReportsItMissing) {
  gSysLog.ActivateLogGroup(LOGCIFS, LOG_REPORT);
  ShareManager manager;
  ASSERT_TRUE(manager.GrantOpen(Open(a.get(), 1, 3), 0));
  ASSERT_TRUE(manager.GrantOpen(Open(b.get(), 1, 3), 0));
  TestRequest* otherContext = Req(a.get());
  // The handle alone does not identify the owner: with another context the same file handle finds
  // no record, and both records stay.
  otherContext->OwnerContext = 1;
  manager.RemoveShare(otherContext, 0);
  EXPECT_EQ(manager.ShareList.size(), 2u);
  EXPECT_TRUE(Logged(MsgHead("LOGCIFS", "Report") +
                     "RemoveShare[compressed]: FileName=f.cmp, Fid=0x102030405060708-0xa, "
                     "Handle=08070605040302010A00000000000000 was not found"));
  manager.RemoveShare(Req(a.get()), 0);
  ASSERT_EQ(manager.ShareList.size(), 1u);
  EXPECT_EQ(manager.ShareList.front().Fid, b->m_FileHandle);
}

TEST_F(ShareManagerTest, TransparentKeyHash) {
  auto finst = Instance(1, "abc", "abc", true);
  // The value is fixed so that a change to the hash shows up. The two instances have different
  // handles and still hash alike, so the handle has no part in the key.
  EXPECT_EQ(TransparentShareManager::KeyHash(Req(finst.get())), 0x24D68861u);
  // The 8-bit form of the name hashes as its UTF-16 form.
  auto narrow = Instance(2, "abc", "abc", false);
  EXPECT_EQ(TransparentShareManager::KeyHash(Req(narrow.get())), 0x24D68861u);
}

TEST_F(ShareManagerTest, TransparentTablesAreOnePerShareAndFileName) {
  TransparentShareManager manager;
  auto one = Instance(1, "s1", "Name");
  auto otherShare = Instance(2, "s2", "Name");
  // File names are compared with case, so this one counts as another file.
  auto otherCase = Instance(3, "s1", "name");
  // The same file as the first one, named in the other encoding; the two have to meet in one
  // table.
  auto wide = Instance(4, "s1", "Name", true);
  auto noShare = Instance(5, "", "Name");
  // Exclusive opens: only an open of the same file conflicts.
  EXPECT_TRUE(manager.GrantOpen(Open(one.get(), 3, 0), 0));
  EXPECT_TRUE(manager.GrantOpen(Open(otherShare.get(), 3, 0), 0));
  EXPECT_TRUE(manager.GrantOpen(Open(otherCase.get(), 3, 0), 0));
  EXPECT_TRUE(manager.GrantOpen(Open(noShare.get(), 3, 0), 0));
  TestRequest* sameFile = Open(wide.get(), 3, 0);
  EXPECT_FALSE(manager.GrantOpen(sameFile, 0));
  EXPECT_EQ(sameFile->ntStatus, 0xC0000043u);
  EXPECT_EQ(sameFile->errorCode, 32u);
  size_t entries = 0;
  // The sum over the buckets counts files even if two of them happen to share a hash.
  for (const auto& bucket : manager.Buckets) entries += bucket.second.size();
  EXPECT_EQ(entries, 4u);
  const std::list<Share>* records = manager.find(Req(wide.get()));
  ASSERT_NE(records, nullptr);
  // Looked up through the refused instance, the table still holds only the first owner's record,
  // so the refusal added nothing.
  EXPECT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().Fid, one->m_FileHandle);
  // The owner's own second open is granted with 1929.
  EXPECT_TRUE(manager.GrantOpen(Open(one.get(), 1, 0), 0));
  EXPECT_TRUE(Logged(MsgHead(1929, "LOGFS", "Error") +
                     "GrantOpen[transparent] Filename=f.cmp, Fid=0x102030405060708-0x1, "
                     "Handle 08070605040302010100000000000000 already exists"));
}

TEST_F(ShareManagerTest, TransparentChecksRemovalsAndUnknownCommands) {
  TransparentShareManager manager;
  auto x = Instance(1, "s", "x");
  TestRequest* unknown = Req(x.get());
  unknown->Command = 0x99;
  EXPECT_TRUE(manager.GrantOpen(unknown, 0));
  EXPECT_TRUE(Logged(MsgHead(1928, "LOGFS", "Error") + "GrantOpen Unknown Command: 0x99"));
  for (bool write : {false, true}) {
    TestRequest* io = Req(x.get());
    EXPECT_FALSE(write ? manager.GrantWrite(io, 0) : manager.GrantRead(io, 0));
    EXPECT_EQ(io->replyMode, 1);
    // The refusal of this manager leaves the status at zero and sets only the error class and
    // code, unlike the other manager, which also sets 0xC0000043.
    EXPECT_EQ(io->ntStatus, 0u);
    EXPECT_EQ(io->errorClass, 1u);
    EXPECT_EQ(io->errorCode, 12u);
  }
  // A file without an entry is granted.
  auto y = Instance(2, "s", "y");
  EXPECT_TRUE(manager.GrantWrite(Req(y.get()), 0));
  // Subcommand 10 keeps the record; the last removal erases entry and bucket.
  TestRequest* keep = Req(x.get());
  // The record outlives this removal, so the next one without the subcommand still has something
  // to take away.
  keep->SubCommand = 10;
  manager.RemoveShare(keep, 0);
  EXPECT_EQ(manager.Buckets.size(), 1u);
  manager.RemoveShare(Req(x.get()), 0);
  EXPECT_TRUE(manager.Buckets.empty());
  // Nothing to remove: no entry, no message.
  gSysLog.ActivateLogGroup(LOGCIFS, LOG_REPORT);
  manager.RemoveShare(Req(x.get()), 0);
  for (const std::string& line : log.Messages())
    EXPECT_EQ(line.find("RemoveShare"), std::string::npos) << line;
}

TEST_F(ShareManagerTest, TwoFilesInOneBucketKeepTheirOwnEntries) {
  TransparentShareManager manager;
  auto x = Instance(1, "s", "x");
  auto y = Instance(2, "s", "y");
  // Put y's entry into x's bucket, as a hash collision would.
  ASSERT_TRUE(manager.GrantOpen(Open(y.get(), 3, 0), 0));
  // This has to be a copy, because clearing the map below destroys the original list.
  auto moved = manager.Buckets.begin()->second;
  manager.Buckets.clear();
  const u32 xHash = TransparentShareManager::KeyHash(Req(x.get()));
  manager.Buckets[xHash] = moved;
  // Both opens are exclusive, so the grant proves that the names are compared inside a bucket and
  // that y's records are not taken for x's.
  EXPECT_TRUE(manager.GrantOpen(Open(x.get(), 3, 0), 0));
  ASSERT_EQ(manager.Buckets.size(), 1u);
  EXPECT_EQ(manager.Buckets[xHash].size(), 2u);
  manager.RemoveShare(Req(x.get()), 0);
  // The bucket goes only with its last entry; here y's entry remains and keeps it alive.
  EXPECT_EQ(manager.Buckets[xHash].size(), 1u);
  EXPECT_EQ(manager.find(Req(x.get())), nullptr);
}

TEST_F(ShareManagerTest, DisabledTransparentSharesGrantAndRecordNothing) {
  // The value 1 switches the sharing checks off, and the fixture's destructor sets it back to 0.
  gCfgParams.TransparentShareMode = 1;
  TransparentShareManager manager;
  auto x = Instance(1, "s", "x");
  TestRequest* unknown = Req(x.get());
  unknown->Command = 0x99;
  // With the checks off, the grant comes before the command is looked at, so even an unknown one
  // leaves neither an entry nor the 1928 line.
  EXPECT_TRUE(manager.GrantOpen(unknown, 0));
  EXPECT_TRUE(manager.Buckets.empty());
  EXPECT_TRUE(manager.GrantRead(unknown, 0));
  EXPECT_TRUE(manager.GrantWrite(unknown, 0));
  manager.RemoveShare(unknown, 0);
  for (const std::string& line : log.Messages())
    EXPECT_EQ(line.find(MsgHead(1928, "LOGFS", "Error") + "GrantOpen Unknown Command"),
              std::string::npos);
}

}  // namespace
