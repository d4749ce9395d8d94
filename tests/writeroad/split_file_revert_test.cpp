// Split files on the write road: two containers from the test builder that
// carry one FileID are opened for writing through the real server endpoint
// and share one compressed file. A write on the first, while the second has
// a read in flight, starts a split: the write and everything the second
// instance receives meanwhile are held, the header update waits for the
// read, the first container gets a new FileID, the second rereads its header
// and gets a compressed file of its own, and every held request is replayed
// in arrival order (the second's held write, the first write of its new
// file, splits that file in turn). Storage completes inside its calls or
// later. Kestrune then reverts both containers to the plain bytes they were
// built from.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Utils/CfgParams.h"
#include "Utils/MemMgr.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/support/kestrune_run.h"
#include "tests/support/EngineSettingsScope.h"

using namespace kestrune_test;

namespace {

const char kSharedFileID[] = "00112233445566778899AABBCCDDEEFF";

class SplitRevert : public ::testing::TestWithParam<TestStorage::Mode> {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    gCfgParams.SplitFileEnabled = 1;
    ASSERT_EQ(glMemMgr.LogsMemoryLimit, 0u);
    ASSERT_TRUE(FileReadCache.init(64ull << 20, false));
    plainA = MixedPlain(200000, 5);
    plainB = MixedPlain(150000, 6);
    const std::string options = std::string("--file-id ") + kSharedFileID;
    pathA = BuildWithBuilder(dir, "a.cmp", plainA, options);
    pathB = BuildWithBuilder(dir, "b.cmp", plainB, options);
    ASSERT_FALSE(pathA.empty());
    ASSERT_FALSE(pathB.empty());
    beforeA = TestDir::ReadFile(pathA);
    beforeB = TestDir::ReadFile(pathB);
    storageA = std::make_unique<TestStorage>(pathA, GetParam());
    storageB = std::make_unique<TestStorage>(pathB, GetParam());
    storageA->storageHandle = 0xA;
    storageB->storageHandle = 0xB;
    server.newFileIDs = true;
  }
  void TearDown() override {
    FileReadCache.destroy();
    gCfgParams.SplitFileEnabled = 0;
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
  }

  // Delivers kept completions of both storages until none is left.
  void RunAll() {
    while (storageA->RunAll() + storageB->RunAll() > 0) {
    }
  }
  CompressFileInstance* Open(TestStorage& storage, const char* name) {
    auto* req = new TestRequest(&storage, &server, name);
    server.OpenFile(req, nullptr, 0, 0);
    RunAll();
    return static_cast<CompressFileInstance*>(req->finst);
  }
  // A request of `finst` on `storage`; the test keeps one reference.
  TestRequest* Req(CompressFileInstance* finst, TestStorage& storage) {
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    req->AddRef();
    kept.push_back(req);
    return req;
  }
  void Close(CompressFileInstance* finst, TestStorage& storage) {
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    server.CloseFile(req, 0);
    RunAll();
  }
  void ReleaseKept() {
    for (TestRequest* req : kept) req->Release();
    kept.clear();
  }
  // The ops of the replies to `req`, in order.
  std::vector<std::string> RepliesOf(const FileRequest* req) const {
    std::vector<std::string> ops;
    for (const TestServer::Reply& r : server.replies)
      if (r.req == req) ops.push_back(r.op + (r.status != 0 ? "+" : "-"));
    return ops;
  }

  TestDir dir;
  std::string plainA, plainB, pathA, pathB, beforeA, beforeB;
  std::unique_ptr<TestStorage> storageA;
  std::unique_ptr<TestStorage> storageB;
  TestServer server;
  std::vector<TestRequest*> kept;
};

INSTANTIATE_TEST_SUITE_P(
    Storage, SplitRevert,
    ::testing::Values(TestStorage::Mode::Immediate, TestStorage::Mode::Deferred),
    [](const auto& info) {
      return std::string(info.param == TestStorage::Mode::Immediate ? "InsideTheCall" : "Later");
    });

TEST_P(SplitRevert, AWriteSplitsTwoContainersOfOneFileIDAndEveryHeldRequestIsReplayed) {
  {
    TestLog log;
    CompressFileInstance* a = Open(*storageA, "a.cmp");
    CompressFileInstance* b = Open(*storageB, "b.cmp");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    CompressFile* shared = a->m_pFile;
    ASSERT_EQ(b->m_pFile, shared);
    shared->FileCreatedTime = 111;
    shared->FileChangeTime = 222;
    shared->SetFileAccessTime(333);
    shared->SetFileModifiedTime(444, false);
    shared->SetFileOpenTimeStamp(555);

    // A read of b left in flight.
    storageB->Defer(TestStorage::Op::Read);
    TestRequest* inFlight = Req(b, *storageB);
    server.ReadFile(inFlight, 0xB, 0, 65536);
    ASSERT_GT(b->InternalIO, 0);

    // The first write splits; held until b's read ends.
    std::vector<u8> data(100, 'w');
    TestRequest* write = Req(a, *storageA);
    server.WriteFile(write, 0xA, 0, 100, data.data());
    EXPECT_EQ(shared->split_mode, 1u);
    EXPECT_TRUE(a->IsSplitPrimary());
    EXPECT_TRUE(b->IsSplitMode());
    EXPECT_EQ(storageA->Read(0, 512), std::vector<u8>(beforeA.begin(), beforeA.begin() + 512));
    // b holds what it gets meanwhile, a write with a copy of its data.
    TestRequest* heldRead = Req(b, *storageB);
    server.ReadFile(heldRead, 0xB, 70000, 1000);
    std::vector<u8> bData(50, 'x');
    TestRequest* heldWrite = Req(b, *storageB);
    server.WriteFile(heldWrite, 0xB, 10, 50, bData.data());
    bData.assign(50, 0);
    bData.shrink_to_fit();
    auto* heldClose = new TestRequest(storageB.get(), &server, "");
    heldClose->finst = b;
    server.CloseFile(heldClose, 0);
    EXPECT_TRUE(b->CloseFileInProcess());
    EXPECT_TRUE(RepliesOf(heldRead).empty());
    EXPECT_TRUE(RepliesOf(write).empty());

    storageB->Defer(TestStorage::Op::Read, false);
    RunAll();
    EXPECT_EQ(RepliesOf(inFlight), std::vector<std::string>{"read+"});
    EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});  // no log memory
    EXPECT_EQ(RepliesOf(heldRead), std::vector<std::string>{"read+"});
    EXPECT_EQ(RepliesOf(heldWrite), std::vector<std::string>{"write-"});
    // In arrival order: b's read before its write.
    size_t readAt = 0, writeAt = 0;
    for (size_t i = 0; i < server.replies.size(); ++i) {
      if (server.replies[i].req == heldRead) readAt = i;
      if (server.replies[i].req == heldWrite) writeAt = i;
    }
    EXPECT_LT(readAt, writeAt);
    EXPECT_EQ(server.replies[readAt].data,
              std::vector<u8>(plainB.begin() + 70000, plainB.begin() + 71000));

    // a stays on the first object under the new identity. b, on a file of
    // its own that fetched the file times, replayed its write as the first
    // write of that file, which split it in turn (a second new FileID), and
    // then its close.
    ASSERT_EQ(server.fileIDsGiven.size(), 2u);
    EXPECT_EQ(a->m_pFile, shared);
    EXPECT_EQ(shared->header.FileID(), server.fileIDsGiven[0]);
    EXPECT_EQ(shared->split_mode, 4u);
    EXPECT_EQ(storageB->Calls(TestStorage::Op::GetFileTimes), 1);
    EXPECT_EQ(RepliesOf(heldClose).back(), "close+");
    EXPECT_EQ(shared->OpenCount(), 1u);
    EXPECT_FALSE(a->IsSplitMode());
    ReleaseKept();
    Close(a, *storageA);
    EXPECT_EQ(TestRequest::alive, 0);
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
    for (const std::string& line : log.Messages())
      EXPECT_NE(line.find("QVR-1508"), std::string::npos) << line;
  }
  // Each container differs from what was built in its FileID only.
  for (const auto& [path, before] : {std::pair{pathA, beforeA}, std::pair{pathB, beforeB}}) {
    const std::string after = TestDir::ReadFile(path);
    ASSERT_EQ(after.size(), before.size()) << path;
    for (u32 i = 0; i < FileHeaderStruct::kSize; ++i) {
      const bool inFileID =
          i >= FileHeaderStruct::kOffFileID && i < FileHeaderStruct::kOffFileID + 16;
      if (!inFileID) {
        EXPECT_EQ(after[i], before[i]) << path << " byte " << i;
      }
    }
    EXPECT_NE(after.substr(FileHeaderStruct::kOffFileID, 16),
              before.substr(FileHeaderStruct::kOffFileID, 16));
    EXPECT_EQ(after.substr(FileHeaderStruct::kSectorSize),
              before.substr(FileHeaderStruct::kSectorSize))
        << path;
  }

  const std::string targetA = Put(dir, "targetA", "");
  EXPECT_EQ(RevertThroughTransferFile(dir, pathA, targetA, "a").exitCode, 123) << Log(dir);
  EXPECT_EQ(TestDir::ReadFile(targetA), plainA);
  const std::string targetB = Put(dir, "targetB", "");
  EXPECT_EQ(RevertThroughTransferFile(dir, pathB, targetB, "b").exitCode, 123) << Log(dir);
  EXPECT_EQ(TestDir::ReadFile(targetB), plainB);
}

TEST_P(SplitRevert, AFailedHeaderWriteReplaysEveryHeldRequestOnTheSharedFile) {
  TestLog log;
  CompressFileInstance* a = Open(*storageA, "a.cmp");
  CompressFileInstance* b = Open(*storageB, "b.cmp");
  ASSERT_NE(b, nullptr);
  CompressFile* shared = a->m_pFile;
  ASSERT_EQ(b->m_pFile, shared);
  const FileIDType before = shared->header.FileID();
  storageA->FaultNth(TestStorage::Op::Write, 0);
  storageB->Defer(TestStorage::Op::Read);
  TestRequest* inFlight = Req(b, *storageB);
  server.ReadFile(inFlight, 0xB, 0, 1000);
  std::vector<u8> data(10, 'w');
  TestRequest* write = Req(a, *storageA);
  server.WriteFile(write, 0xA, 0, 10, data.data());
  TestRequest* heldRead = Req(b, *storageB);
  server.ReadFile(heldRead, 0xB, 100, 10);
  storageB->Defer(TestStorage::Op::Read, false);
  RunAll();
  EXPECT_EQ(shared->split_mode, 4u);
  EXPECT_EQ(b->m_pFile, shared);
  EXPECT_EQ(shared->header.FileID(), before);  // rolled back
  EXPECT_EQ(RepliesOf(heldRead), std::vector<std::string>{"read+"});
  EXPECT_EQ(RepliesOf(write), std::vector<std::string>{"write-"});
  EXPECT_EQ(storageB->opens, 1);
  bool logged = false;
  for (const std::string& line : log.Messages())
    logged = logged || line == "QVR-1513 (LOGFS) Error: ProceedSplitFile() - update header failed.";
  EXPECT_TRUE(logged);
  ReleaseKept();
  Close(a, *storageA);
  Close(b, *storageB);
  EXPECT_EQ(TestRequest::alive, 0);
  EXPECT_EQ(TestDir::ReadFile(pathA), beforeA);
}

}  // namespace
