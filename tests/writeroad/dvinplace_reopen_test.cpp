// The other transparent instances of a file converted in place: two
// transparent instances of one plain file opened writable through the test
// kit; the file on storage is then made a partly converted container (the
// test builder's, written over it). The test drives the instances as the
// server endpoint's protocol handling would: the reopen moves each one to the
// container (through the attribute fetch when its FileID is not open, directly
// when it is), requests held meanwhile are re-issued in arrival order, and
// reads through a reopened instance give the plain bytes Kestrune gives.
// Storage completes inside its calls or later.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/TransparentFile.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "SysUtils/SysClock.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/support/kestrune_run.h"
#include "tests/support/EngineSettingsScope.h"

using namespace kestrune_test;

namespace {

constexpr u32 kBlock = 61440;

struct Param {
  int dv;
  TestStorage::Mode mode;
};

class DVInPlaceReopen : public ::testing::TestWithParam<Param> {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    ASSERT_TRUE(log.open());
    gSysLog.ActivateLogGroup(LOGFS, LOG_LOG);
    ASSERT_TRUE(FileReadCache.init(64ull << 20, false));
    plain = MixedPlain(512 + 4 * kBlock + 777, 9);
    path = Put(dir, "plain.dat", plain);
    box = std::make_unique<OpenContainer>(path, GetParam().mode);
    a = box->finst;
    ASSERT_EQ(a->FIType, FI_Type_Transparent);
    auto* opener = new TestRequest(&box->storage, &box->server, "plain.dat");
    box->server.OpenFile(opener, nullptr, 0, 0);
    box->storage.RunAll();
    b = static_cast<CompressFileInstance*>(opener->finst);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->FIType, FI_Type_Transparent);
    ASSERT_EQ(b->m_pFile, a->m_pFile);
    transparent = a->m_pFile;
  }
  void TearDown() override {
    for (TestRequest* r : kept) r->Release();
    if (b != nullptr) CloseB();
    box.reset();
    FileReadCache.destroy();
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
  }
  // The builder's partly converted container of the same bytes over the file.
  void Convert() {
    const std::string built =
        BuildWithBuilder(dir, "c.cmp", plain, "--dv " + std::to_string(GetParam().dv));
    ASSERT_FALSE(built.empty());
    TestDir::WriteFile(path, TestDir::ReadFile(built));
  }
  void RunAll() { box->storage.RunAll(); }
  void CloseB() {
    auto* req = new TestRequest(&box->storage, &box->server, "");
    req->finst = b;
    box->server.CloseFile(req, 0);
    RunAll();
    b = nullptr;
  }
  // A request of `finst` the test holds one reference of, besides the one
  // `extra` hands to a step that releases it (a read's reply does).
  TestRequest* Req(CompressFileInstance* finst, bool extra = false) {
    auto* req = new TestRequest(&box->storage, &box->server, "");
    req->finst = finst;
    if (extra) req->AddRef();
    kept.push_back(req);
    return req;
  }
  // The plain bytes a read through `finst` gives.
  std::string ReadThrough(CompressFileInstance* finst) {
    std::string out;
    for (i64 at = 0; at < static_cast<i64>(plain.size()); at += 65536) {
      TestRequest* req = Req(finst, true);
      const size_t before = box->server.replies.size();
      box->server.ReadFile(req, finst->m_FileHandle.Second, at, 65536);
      RunAll();
      if (box->server.replies.size() <= before) return out + "<no reply>";
      const TestServer::Reply& r = box->server.replies.back();
      if (r.op != "read" || r.status == 0) return out + "<failed>";
      out.append(r.data.begin(), r.data.end());
    }
    return out;
  }

  TestDir dir;
  TestLog log;
  std::string plain, path;
  std::unique_ptr<OpenContainer> box;
  CompressFileInstance* a = nullptr;
  CompressFileInstance* b = nullptr;
  CompressFile* transparent = nullptr;
  std::vector<TestRequest*> kept;
};

INSTANTIATE_TEST_SUITE_P(Containers, DVInPlaceReopen,
                         ::testing::Values(Param{1, TestStorage::Mode::Immediate},
                                           Param{1, TestStorage::Mode::Deferred},
                                           Param{3, TestStorage::Mode::Immediate},
                                           Param{3, TestStorage::Mode::Deferred}),
                         [](const auto& info) {
                           return "Dv" + std::to_string(info.param.dv) +
                                  (info.param.mode == TestStorage::Mode::Immediate ? "InsideTheCall"
                                                                                   : "Later");
                         });

TEST_P(DVInPlaceReopen, BothInstancesMoveToTheContainerAndReadItsPlainBytes) {
  Convert();
  const u32 compressedBefore = gCounters.CompressFICount;
  // The first finds no open file of its FileID: attributes, then a new file.
  EXPECT_EQ(a->DVInPlaceReopenFile(true), 1);
  EXPECT_EQ(a->m_DVInPlaceState, 53);
  RunAll();
  EXPECT_EQ(a->FIType, FI_Type_Compressed);
  ASSERT_NE(a->m_pFile, nullptr);
  EXPECT_NE(a->m_pFile, transparent);
  CompressFile* container = a->m_pFile;
  EXPECT_EQ(a->m_pFile2, nullptr);
  EXPECT_EQ(a->InternalIO, 0);
  // A compressed instance keeps the reopen's mark.
  EXPECT_EQ(a->m_DVInPlaceState, 53);
  // The size is the attributes' size of the file on storage.
  EXPECT_TRUE(AnyContains(log.Messages(),
                          "Transparent file is connecting to new compress file (file "
                          "size is " +
                              std::to_string(TestDir::ReadFile(path).size()) + " bytes)."));
  EXPECT_EQ(CompressFileInstance::FileIDMap1.count(container->header.FileID()), 1u);
  // Its one instance handed the instance's times to the file.
  EXPECT_EQ(container->FileModifiedTime, a->m_FileModifiedTime);
  // The second finds it open and joins it directly; the file has two
  // instances then and keeps its times.
  const i64 modified = container->FileModifiedTime;
  b->m_FileModifiedTime = modified + 12345;
  EXPECT_EQ(b->DVInPlaceReopenFile(true), 1);
  RunAll();
  EXPECT_EQ(b->FIType, FI_Type_Compressed);
  EXPECT_EQ(b->m_pFile, container);
  EXPECT_EQ(container->OpenCount(), 2u);
  EXPECT_EQ(b->InternalIO, 0);
  EXPECT_TRUE(
      AnyContains(log.Messages(), "Transparent file is connecting to existing compress file."));
  EXPECT_EQ(container->FileModifiedTime, modified);
  EXPECT_EQ(gCounters.CompressFICount, compressedBefore + 2);
  // The plain file's object went with its last instance.
  EXPECT_TRUE(CompressFileInstance::storageIP2TransparentFileMap_.empty());
  transparent = nullptr;
  EXPECT_FALSE(AnyContains(log.Numbered(), "DVInPlace"));

  EXPECT_TRUE(ReadThrough(b) == plain);
  EXPECT_TRUE(ReadThrough(a) == plain);
  CloseB();
  box.reset();
  std::string out;
  const std::string target = Put(dir, "out.dat", "");
  EXPECT_EQ(RevertThroughTransferFile(dir, path, target).exitCode, 123) << Log(dir);
  EXPECT_TRUE(TestDir::ReadFile(target) == plain);
  EXPECT_EQ(TestRequest::alive, static_cast<int>(kept.size()));
}

TEST_P(DVInPlaceReopen, HeldDataAndClosesAreReissuedInArrivalOrder) {
  b->DVInPlaceStartProcessing();
  ASSERT_NE(b->PendingList, nullptr);
  const std::string d1 = "first", d2 = "second";
  TestRequest* r1 = Req(b);
  TestRequest* r2 = Req(b);
  int pended = 0;
  b->DVInPlaceServerCheckTransparent(r1, reinterpret_cast<const u8*>(d1.data()),
                                     static_cast<u32>(d1.size()), &pended, 0);
  EXPECT_EQ(pended, 1);
  // A close of the instance while the list exists is held too.
  auto* close = new TestRequest(&box->storage, &box->server, "");
  close->finst = b;
  box->server.CloseFile(close, 0);
  pended = 0;
  b->DVInPlaceServerCheckTransparent(r2, reinterpret_cast<const u8*>(d2.data()),
                                     static_cast<u32>(d2.size()), &pended, 0);
  EXPECT_EQ(pended, 1);
  ASSERT_EQ(b->PendingList->size(), 3u);
  const size_t repliesBefore = box->server.replies.size();
  // The instance's internal I/O holds the re-issued close until the end of
  // holding has let go of the instance, which the close then ends.
  b->StartInternalIO(true);
  EXPECT_EQ(b->DVInPlaceStopProcessing(1, nullptr, true), 1);
  b = nullptr;
  RunAll();
  ASSERT_EQ(box->server.dvInPlacePending.size(), 2u);
  EXPECT_EQ(box->server.dvInPlacePending[0].req, r1);
  EXPECT_EQ(std::string(box->server.dvInPlacePending[0].data.begin(),
                        box->server.dvInPlacePending[0].data.end()),
            d1);
  EXPECT_EQ(box->server.dvInPlacePending[1].req, r2);
  // The close ran between them: its reply came, and the instance is gone.
  bool closed = false;
  for (size_t i = repliesBefore; i < box->server.replies.size(); ++i)
    if (box->server.replies[i].op == "close" && box->server.replies[i].req == close) closed = true;
  EXPECT_TRUE(closed);
}

TEST_P(DVInPlaceReopen, AnEmptyListDelaysTheReopenUntilTheNextServerRequest) {
  Convert();
  b->DVInPlaceStartProcessing();
  EXPECT_EQ(b->DVInPlaceReopenFile(true), 0);
  EXPECT_EQ(b->PendingList, nullptr);
  EXPECT_NE(b->m_DVFlags & CompressFileInstance::kDVDelayedReopen, 0);
  EXPECT_EQ(b->FIType, FI_Type_Transparent);
  TestRequest* r = Req(b);
  int pended = 0;
  const std::string data = "held";
  b->DVInPlaceServerCheckTransparent(r, reinterpret_cast<const u8*>(data.data()),
                                     static_cast<u32>(data.size()), &pended, 0);
  EXPECT_EQ(pended, 1);
  RunAll();
  EXPECT_EQ(b->FIType, FI_Type_Compressed);
  EXPECT_EQ(b->InternalIO, 0);
  ASSERT_EQ(box->server.dvInPlacePending.size(), 1u);
  EXPECT_EQ(box->server.dvInPlacePending[0].req, r);
  EXPECT_EQ(b->m_DVFlags, 0);
}

TEST_P(DVInPlaceReopen, ATimedOutConversionHoldsTheRequestButStartsNoReopen) {
  Convert();
  b->DVInPlaceStartProcessing();
  EXPECT_EQ(b->DVInPlaceReopenFile(true), 0);
  transparent->split_mode = 51;
  gSystemClock.m_CurrentMsec = 300000;
  transparent->DVInPlaceTimeStamp = 300000 - 240000;
  TestRequest* r = Req(b);
  int pended = 0;
  b->DVInPlaceServerCheckTransparent(r, nullptr, 0, &pended, 0);
  EXPECT_EQ(pended, 1);
  RunAll();
  EXPECT_EQ(b->FIType, FI_Type_Transparent);
  EXPECT_EQ(b->InternalIO, 0);
  ASSERT_NE(b->PendingList, nullptr);
  EXPECT_EQ(b->PendingList->size(), 1u);
  transparent->split_mode = 0;
  transparent->DVInPlaceTimeStamp = 0;
  gSystemClock.m_CurrentMsec = 0;
  // The end of holding gives the delayed reopen up and keeps what is held
  // (the file is in none of the states 50, 53, 54); the next end drains it.
  b->StartInternalIO(true);
  b->DVInPlaceStopProcessing(1, nullptr, true);
  EXPECT_TRUE(box->server.dvInPlacePending.empty());
  ASSERT_NE(b->PendingList, nullptr);
  EXPECT_EQ(b->m_DVFlags, 0);
  b->StartInternalIO(true);
  b->DVInPlaceStopProcessing(1, nullptr, true);
  EXPECT_EQ(box->server.dvInPlacePending.size(), 1u);
  EXPECT_EQ(b->PendingList, nullptr);
}

TEST_P(DVInPlaceReopen, ABadHeaderOrAFailedFetchLeavesTheInstanceTransparent) {
  // Not converted: the reopen finds no container header.
  EXPECT_EQ(b->DVInPlaceReopenFile(true), 1);
  RunAll();
  EXPECT_EQ(b->FIType, FI_Type_Transparent);
  EXPECT_EQ(b->m_pFile, transparent);
  EXPECT_EQ(b->InternalIO, 0);
  EXPECT_EQ(b->m_DVInPlaceState, 0);
  Convert();
  for (TestStorage::Fault fault : {TestStorage::Fault::Fail, TestStorage::Fault::Refuse}) {
    SCOPED_TRACE(fault == TestStorage::Fault::Fail ? "fails" : "not started");
    const int alive = TestRequest::alive;
    box->storage.FaultNth(TestStorage::Op::GetFileAttributes,
                          box->storage.Calls(TestStorage::Op::GetFileAttributes), fault);
    EXPECT_EQ(b->DVInPlaceReopenFile(true), 1);
    RunAll();
    EXPECT_EQ(b->FIType, FI_Type_Transparent);
    EXPECT_EQ(b->m_pFile, transparent);
    EXPECT_EQ(b->InternalIO, 0);
    EXPECT_EQ(TestRequest::alive, alive);
  }
  EXPECT_TRUE(
      AnyContains(log.Numbered(), MsgHead(1622, "LOGFS", "Error") +
                                      "HandleReadFileDone (state CFS_DVInPlaceReadHeader) - get "
                                      "file attributes failed."));
}

TEST_P(DVInPlaceReopen, TheEdgesOfTheChecksAndOfTheEndOfHolding) {
  // Another kind of held entry: 1652, its request released.
  b->DVInPlaceStartProcessing();
  auto* odd = new TestRequest(&box->storage, &box->server, "");
  odd->finst = b;
  b->PendingList->push_back(SplitFileReqDataHelper(odd, 3, 0, 0, nullptr));
  b->StartInternalIO(true);
  TestRequest* notReopen = Req(b);
  notReopen->State = CFS_None;
  const int alive = TestRequest::alive;
  b->DVInPlaceStopProcessing(1, notReopen, true);
  EXPECT_EQ(TestRequest::alive, alive - 1);  // the odd one only
  EXPECT_TRUE(AnyContains(log.Numbered(),
                          MsgHead(1652, "LOGFS", "Error") +
                              "DVInPlaceStopProcessing - unhandled operation (3) / req = "));
  EXPECT_EQ(b->InternalIO, 0);
  // A held close of an instance already closing is only released.
  b->DVInPlaceStartProcessing();
  auto* close = new TestRequest(&box->storage, &box->server, "");
  close->finst = b;
  b->PendingList->push_back(
      SplitFileReqDataHelper(close, SplitFileReqDataHelper::kClose, 0, 0, nullptr));
  b->m_CloseFileInProcess = true;
  const int aliveBeforeClose = TestRequest::alive;
  const size_t replies = box->server.replies.size();
  b->StartInternalIO(true);
  b->DVInPlaceStopProcessing(1, nullptr, true);
  EXPECT_EQ(TestRequest::alive, aliveBeforeClose - 1);
  EXPECT_EQ(box->server.replies.size(), replies);
  b->m_CloseFileInProcess = false;
  // A converting instance only stops its internal I/O.
  b->FIType = FI_Type_DVInPlace;
  b->DVInPlaceStartProcessing();
  EXPECT_EQ(b->PendingList, nullptr);
  b->StartInternalIO(true);
  TestRequest* reopen = Req(b);
  reopen->State = CFS_DVInPlaceReadHeader;
  b->DVInPlaceStopProcessing(1, reopen, true);
  EXPECT_EQ(b->InternalIO, 0);
  EXPECT_EQ(reopen->RefCount, 1u);  // not released
  // The client check.
  EXPECT_FALSE(a->DVInPlaceClientCheckTransparent(reopen));
  TestRequest* plainReq = Req(a);
  EXPECT_TRUE(a->DVInPlaceClientCheckTransparent(plainReq));
  TestRequest* ofConverting = Req(b);
  EXPECT_FALSE(a->DVInPlaceClientCheckTransparent(ofConverting));
  a->m_TFISetFileTimesPending = true;
  EXPECT_FALSE(a->DVInPlaceClientCheckTransparent(plainReq));
  a->m_TFISetFileTimesPending = false;
  b->FIType = FI_Type_Transparent;
  // No list and no delayed reopen: nothing held, nothing stored.
  int pended = 7;
  b->DVInPlaceServerCheckTransparent(plainReq, nullptr, 0, &pended, 0);
  EXPECT_EQ(pended, 7);
  // A compressed instance is left alone.
  b->FIType = FI_Type_Compressed;
  b->DVInPlaceServerCheckTransparent(plainReq, nullptr, 0, &pended, 0);
  EXPECT_EQ(pended, 7);
  EXPECT_EQ(b->PendingList, nullptr);
  b->FIType = FI_Type_Transparent;
}

// The engine's own conversion through the first instance (the builder's
// container is not used here): the second then
// finds the new container open and joins it.
TEST_P(DVInPlaceReopen, AfterTheEnginesOwnConversionTheOtherInstanceJoinsTheContainer) {
  box->server.newFileIDs = true;
  EXPECT_EQ(a->DVInPlaceStart(), 1);
  RunAll();
  ASSERT_EQ(a->FIType, FI_Type_Compressed);
  CompressFile* container = a->m_pFile;
  EXPECT_EQ(b->FIType, FI_Type_Transparent);
  EXPECT_EQ(b->DVInPlaceReopenFile(true), 1);
  RunAll();
  EXPECT_EQ(b->FIType, FI_Type_Compressed);
  EXPECT_EQ(b->m_pFile, container);
  EXPECT_EQ(b->InternalIO, 0);
  EXPECT_EQ(container->OpenCount(), 2u);
  EXPECT_TRUE(ReadThrough(b) == plain);
  CloseB();
  box.reset();
  const std::string target = Put(dir, "out.dat", "");
  EXPECT_EQ(RevertThroughTransferFile(dir, path, target).exitCode, 123) << Log(dir);
  EXPECT_TRUE(TestDir::ReadFile(target) == plain);
}

}  // namespace
