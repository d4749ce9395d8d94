// The end of an instance's life through the real server and client endpoints
// over a test storage: the revert program's whole road (open, read, close,
// release), a close parked behind I/O in flight, a release deferred behind
// I/O in flight, a failed segment released when the last I/O ends, the close
// and release of an instance whose open failed, and the reads and size
// requests of instances without a compressed file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Compress/Request/AutoReleaseFR.h"
#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Utils/Counters.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/File/SegmentAccessLists.h"
#include "tests/support/HostCommand.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

using Mode = TestStorage::Mode;

// A cleanly closed container without an index: it opens without reading
// anything beyond its header.
std::vector<u8> EmptyContainer(i64 plainSize = 0) {
  FileHeaderStruct header;
  header.SetCompressMark(FileHeaderStruct::kCompressMark);
  FileIDType id{};
  for (u8 i = 0; i < 16; ++i) id.bytes[i] = static_cast<u8>(0x30 + i);
  header.SetFileID(id);
  header.SetFileBlockSize(61440);
  header.SetBlockLength(0xFFFF);
  header.SetFileClosed(1);
  header.SetFileSize(plainSize);
  header.SetFirstIndexBlockID(FileHeaderStruct::kNoIndex);
  std::vector<u8> bytes(512);
  header.ToSector(bytes.data());
  return bytes;
}

std::vector<std::string> Ops(const TestServer& server) {
  std::vector<std::string> ops;
  for (const auto& r : server.replies) ops.push_back(r.op);
  return ops;
}

class Lifecycle : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void TearDown() override {
    for (FileRequest* req : m_Held) req->Release();
    m_Held.clear();
    delete server;
    server = nullptr;
  }

  // Opens through the server; the test keeps one reference on the request.
  TestRequest* Open(TestStorage& storage) {
    auto* req = new TestRequest(&storage, server, "in.cmp");
    req->AddRef();
    m_Held.push_back(req);
    server->OpenFile(req, nullptr, 0, 0);
    return req;
  }
  // A close request of its own for the instance, as the revert program does;
  // its only reference belongs to the close.
  TestRequest* CloseRequest(TestStorage& storage, FInstance* finst) {
    auto* req = new TestRequest(&storage, server, "");
    req->finst = finst;
    return req;
  }
  static CompressFileInstance* Instance(FileRequest* req) {
    return static_cast<CompressFileInstance*>(req->finst);
  }
  // What every ended life leaves behind.
  void ExpectAllGone() {
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
    EXPECT_TRUE(server->fileInstanceMap.empty());
    EXPECT_TRUE(server->openFileInstanceMap.empty());
    EXPECT_EQ(gCounters.CompressFICount, 0u);
    EXPECT_EQ(gCounters.TransparentFICount, 0u);
    EXPECT_EQ(gCounters.CompressFileCount, 0);
    EXPECT_EQ(SegmentCount, 0u);
  }

  TestLog log;
  TestServer* server = new TestServer;

 private:
  std::vector<FileRequest*> m_Held;
};

// --- The revert program's road ---

std::string PlainData(size_t size) {
  std::string data(size, '\0');
  unsigned x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = (i / 8192) % 2 == 0 ? static_cast<char>('a' + i % 26) : static_cast<char>(x >> 16);
  }
  return data;
}

TEST_F(Lifecycle, RevertRoadEndsWithEverythingReleased) {
  TestDir dir;
  const std::string plain = PlainData(300000);
  const std::string plainPath = dir.file("plain");
  {
    FILE* f = std::fopen(plainPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(plain.data(), 1, plain.size(), f);
    std::fclose(f);
  }
  const std::string container = dir.file("c.cmp");
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' --block-size 61440 '" + HostPath(plainPath) +
                          "' '" + HostPath(container) + "' >/dev/null";
  ASSERT_EQ(RunHostCommand(cmd), 0) << cmd;
  const std::string bytes = TestDir::ReadFile(container);
  TestStorage storage(std::vector<u8>(bytes.begin(), bytes.end()));

  TestRequest* req = Open(storage);
  ASSERT_EQ(server->replies.size(), 1u);
  ASSERT_EQ(server->replies[0].status, 1);
  ASSERT_EQ(server->replies[0].compressed, 1);
  ASSERT_EQ(server->replies[0].size, static_cast<i64>(plain.size()));
  CompressFileInstance* finst = Instance(req);
  EXPECT_EQ(finst->InternalIO, 0);

  // Inflated blocks go into the read cache, which the revert program sets up
  // at its start; without it every read of a data block fails.
  ASSERT_TRUE(FileReadCache.init(64ull << 20, false));
  std::string got;
  for (i64 pos = 0; pos < static_cast<i64>(plain.size()); pos += 65536) {
    const u32 len = static_cast<u32>(std::min<i64>(65536, static_cast<i64>(plain.size()) - pos));
    const size_t before = server->replies.size();
    req->AddRef();
    EXPECT_EQ(server->ReadFile(req, 0, pos, len), 1);
    ASSERT_EQ(server->replies.size(), before + 1);
    const auto& r = server->replies.back();
    ASSERT_EQ(r.op, "read");
    EXPECT_EQ(finst->InternalIO, 0);
    std::string messages;
    for (const std::string& line : log.Messages()) messages += line;
    ASSERT_EQ(r.status, 1) << "read failed at pos " << pos << "\n" << messages;
    ASSERT_EQ(r.len, len);
    got.append(r.data.begin(), r.data.end());
  }
  EXPECT_EQ(got, plain);

  // The segment goes before the close, which then runs without it.
  CompressFile* file = finst->m_pFile;
  ASSERT_NE(file, nullptr);
  file->ReleaseSegment(file->segment);
  req->AddRef();
  EXPECT_EQ(server->CloseFile(req, 0), 1);
  EXPECT_EQ(storage.closes, 1);
  EXPECT_EQ(server->replies.back().op, "close");
  EXPECT_EQ(server->replies.back().status, 1);
  EXPECT_EQ(req->finst, nullptr);
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
  FileReadCache.destroy();
}

// --- Closing ---

TEST_F(Lifecycle, CloseOfAnOpenContainerEndsTheInstanceAndTheFile) {
  TestStorage storage(EmptyContainer(0));
  TestRequest* req = Open(storage);
  ASSERT_EQ(server->replies.size(), 1u);
  ASSERT_EQ(server->replies[0].status, 1);
  EXPECT_EQ(server->CloseFile(CloseRequest(storage, req->finst), 0), 1);
  EXPECT_EQ(Ops(*server), (std::vector<std::string>{"open", "closeReady", "close"}));
  EXPECT_EQ(server->replies.back().status, 1);
  EXPECT_EQ(storage.closes, 1);
  EXPECT_EQ(storage.closedHandle, storage.storageHandle);
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(Lifecycle, CloseWithIOInFlightIsParkedUntilTheLastIOEnds) {
  TestStorage storage(EmptyContainer(0));
  TestRequest* req = Open(storage);
  CompressFileInstance* finst = Instance(req);
  ASSERT_NE(finst->m_pFile, nullptr);
  finst->StartInternalIO(true);  // an I/O still under way
  TestRequest* close = CloseRequest(storage, finst);
  EXPECT_EQ(server->CloseFile(close, 0), 1);
  // Parked with a reference of its own; the file has seen nothing.
  EXPECT_EQ(finst->ClosePendingRequest, close);
  EXPECT_EQ(close->RefCount, 2u);
  EXPECT_TRUE(finst->CloseFileInProcess());
  EXPECT_EQ(storage.closes, 0);
  EXPECT_EQ(server->replies.size(), 1u);
  // The last I/O ends: the close proceeds, completes and releases the instance.
  finst->StopInternalIO(true);
  EXPECT_EQ(Ops(*server), (std::vector<std::string>{"open", "closeReady", "close"}));
  EXPECT_EQ(storage.closes, 1);
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
}

TEST_F(Lifecycle, CloseDuringAnOpenWaitsForTheOpen) {
  TestStorage storage(EmptyContainer(0), Mode::Deferred);
  TestRequest* req = Open(storage);
  CompressFileInstance* finst = Instance(req);
  EXPECT_TRUE(finst->m_OpenInProcess);
  TestRequest* close = CloseRequest(storage, finst);
  EXPECT_EQ(server->CloseFile(close, 0), 1);
  EXPECT_EQ(finst->ClosePendingRequest, close);
  EXPECT_TRUE(server->replies.empty());
  storage.RunAll();
  EXPECT_EQ(Ops(*server), (std::vector<std::string>{"open", "closeReady", "close"}));
  EXPECT_EQ(server->replies[0].status, 1);
  EXPECT_EQ(server->replies.back().status, 1);
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
}

// A failed open leaves the instance registered with its opening request; the
// close and the release free both.
TEST_F(Lifecycle, InstanceOfAFailedOpenIsClosedAndFreed) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    int openStatus;
    bool parkedDuringOpen;
  };
  std::vector<u8> badBlock = EmptyContainer(0);
  badBlock[20] = 0x01;  // block size no engine accepts
  const Case cases[] = {
      {"client open failed", EmptyContainer(0), 0, false},
      {"header refused", badBlock, 1, false},
      {"client open failed, close parked during the open", EmptyContainer(0), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestLog caseLog;
    TestServer caseServer;
    TestStorage storage(c.bytes, c.parkedDuringOpen ? Mode::Deferred : Mode::Immediate);
    storage.openStatus = c.openStatus;
    auto* req = new TestRequest(&storage, &caseServer, "in.cmp");
    req->AddRef();  // the caller's, besides the one the open's reply gives back
    caseServer.OpenFile(req, nullptr, 0, 0);
    FInstance* finst = req->finst;
    ASSERT_NE(finst, nullptr);
    auto* close = new TestRequest(&storage, &caseServer, "");
    close->finst = finst;
    EXPECT_EQ(caseServer.CloseFile(close, 0), 1);
    storage.RunAll();
    ASSERT_EQ(Ops(caseServer), (std::vector<std::string>{"open", "close"}));
    EXPECT_EQ(caseServer.replies[0].status, 0);
    EXPECT_TRUE(caseServer.fileInstanceMap.empty());
    EXPECT_TRUE(caseServer.openFileInstanceMap.empty());
    EXPECT_EQ(gCounters.CompressFICount, 0u);
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
    // The release gave back the instance's reference; the caller's is the last.
    EXPECT_EQ(req->RefCount, 1u);
    req->Release();
    EXPECT_EQ(TestRequest::alive, 0);
  }
}

// Never closed: the server's end releases the registered instance, and with
// it the opening request's reference.
TEST_F(Lifecycle, InstanceOfAFailedOpenIsFreedWithTheServer) {
  std::vector<u8> badBlock = EmptyContainer(0);
  badBlock[20] = 0x01;
  TestStorage storage(badBlock);
  TestRequest* req = Open(storage);
  ASSERT_EQ(server->replies.size(), 1u);
  EXPECT_EQ(server->replies[0].status, 0);
  ASSERT_EQ(server->fileInstanceMap.size(), 1u);
  EXPECT_EQ(req->RefCount, 2u);
  delete server;
  server = nullptr;
  EXPECT_EQ(gCounters.CompressFICount, 0u);
  EXPECT_EQ(req->RefCount, 1u);
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
}

// --- Releasing ---

TEST_F(Lifecycle, ReleaseWithIOInFlightDefersTheDelete) {
  TestStorage storage(EmptyContainer(0));
  TestRequest* req = Open(storage);
  CompressFileInstance* finst = Instance(req);
  finst->StartInternalIO(true);
  server->DelFileInstance(finst);
  // Detached and marked, but not deleted: its I/O still ends on it.
  EXPECT_TRUE(finst->Deleted);
  EXPECT_EQ(finst->m_pFile, nullptr);
  EXPECT_EQ(finst->OpenRequest, nullptr);
  EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
  EXPECT_EQ(gCounters.CompressFileCount, 0);
  EXPECT_EQ(gCounters.CompressFICount, 1u);
  finst->StopInternalIO(true);
  EXPECT_EQ(gCounters.CompressFICount, 0u);
  req->finst = nullptr;
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
}

TEST_F(Lifecycle, KeptFileSurvivesItsLastCloseWithItsSegment) {
  gCfgParams.KeepClosedFileSegments = 1;
  TestStorage storage(EmptyContainer(0));
  TestRequest* req = Open(storage);
  CompressFile* file = Instance(req)->m_pFile;
  ASSERT_NE(file, nullptr);
  file->FindSegment();
  file->split_mode = 2;
  file->m_splitFileIsWritePerformed = 1;
  EXPECT_EQ(server->CloseFile(CloseRequest(storage, req->finst), 0), 1);
  EXPECT_EQ(server->replies.back().op, "close");
  ASSERT_EQ(CompressFileInstance::FileIDMap1.size(), 1u);
  EXPECT_EQ(CompressFileInstance::FileIDMap1.begin()->second, file);
  EXPECT_EQ(file->OpenCount(), 0u);
  EXPECT_EQ(file->split_mode, 0u);
  EXPECT_EQ(file->m_splitFileIsWritePerformed, 0u);
  ASSERT_NE(file->segment, nullptr);
  EXPECT_EQ(file->segment->LastAccessExist, 1u);
  EXPECT_EQ(gCounters.CompressFICount, 0u);
  // The cache's owner ends it.
  CompressFileInstance::FileIDMapErase(file->header.FileID(), file, false);
  delete file;
  ExpectAllGone();
}

// --- A segment that stopped on an error ---

TEST_F(Lifecycle, FailedSegmentIsReleasedWhenTheLastIOEnds) {
  TestStorage storage(EmptyContainer(0));
  TestRequest* req = Open(storage);
  CompressFileInstance* finst = Instance(req);
  CompressFile* file = finst->m_pFile;
  ASSERT_NE(file, nullptr);
  file->FindSegment();
  file->segment->bStopOptimizeOnError = 1;
  finst->StartInternalIO(true);
  finst->StopInternalIO(true);
  EXPECT_EQ(file->segment, nullptr);
  EXPECT_EQ(file->ClosedOnError, 1);
  EXPECT_EQ(SegmentCount, 0u);
  ASSERT_EQ(server->closeOnError.size(), 1u);
  EXPECT_EQ(server->closeOnError[0], finst->OpenRequest);
  // The close then skips the container's close and reports failure.
  EXPECT_EQ(server->CloseFile(CloseRequest(storage, finst), 0), 1);
  EXPECT_EQ(storage.closes, 0);
  EXPECT_EQ(Ops(*server), (std::vector<std::string>{"open", "closeReady", "close"}));
  EXPECT_EQ(server->replies.back().status, 0);
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
}

TEST_F(Lifecycle, FailedSegmentIsKeptWhileTheInstanceIsNotAlone) {
  TestStorage storage(EmptyContainer(0));
  TestRequest* first = Open(storage);
  TestRequest* second = Open(storage);
  CompressFileInstance* finst = Instance(first);
  CompressFile* file = finst->m_pFile;
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Instance(second)->m_pFile, file);
  file->FindSegment();
  file->segment->bStopOptimizeOnError = 1;
  finst->StartInternalIO(true);
  finst->StopInternalIO(true);
  EXPECT_NE(file->segment, nullptr);
  EXPECT_EQ(file->ClosedOnError, 0);
  EXPECT_TRUE(server->closeOnError.empty());
  // A closing sole instance is left alone too.
  EXPECT_EQ(server->CloseFile(CloseRequest(storage, second->finst), 0), 1);
  finst->m_CloseFileInProcess = true;
  finst->StartInternalIO(true);
  finst->StopInternalIO(true);
  EXPECT_NE(file->segment, nullptr);
  EXPECT_TRUE(server->closeOnError.empty());
  finst->m_CloseFileInProcess = false;
  EXPECT_EQ(server->CloseFile(CloseRequest(storage, finst), 0), 1);
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
}

// --- Reads and sizes without a compressed file ---

TEST_F(Lifecycle, ReadAndSizeRequestsWithoutACompressedFileFail) {
  std::vector<u8> plain(4096, 'p');
  TestStorage storage(plain);
  TestRequest* req = Open(storage);
  CompressFileInstance* finst = Instance(req);
  ASSERT_EQ(finst->FIType, FI_Type_Transparent);
  req->AddRef();
  EXPECT_EQ(server->ReadFile(req, 0, 0, 100), 1);
  ASSERT_EQ(server->replies.back().op, "read");
  EXPECT_EQ(server->replies.back().status, 0);
  EXPECT_EQ(finst->InternalIO, 0);
  // A transparent instance keeps no allocation size: nothing happens.
  const size_t before = server->replies.size();
  finst->SetAllocationSize(req, 10);
  EXPECT_EQ(server->replies.size(), before);
  EXPECT_EQ(finst->InternalIO, 0);
  EXPECT_EQ(server->CloseFile(CloseRequest(storage, finst), 0), 1);
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
}

TEST_F(Lifecycle, SizeRequestsReachTheCompressedFile) {
  TestStorage storage(EmptyContainer(0));
  TestRequest* req = Open(storage);
  CompressFileInstance* finst = Instance(req);
  req->AddRef();
  EXPECT_EQ(server->GetFileSize(req, 0), 1u);
  EXPECT_EQ(server->replies.back().op, "getFileSize");
  EXPECT_EQ(server->replies.back().status, 1);
  EXPECT_EQ(server->replies.back().size, 0);
  // Growing the allocation succeeds at once and ends its I/O.
  req->AddRef();
  finst->SetAllocationSize(req, 1 << 20);
  EXPECT_EQ(server->replies.back().op, "setAllocationSize");
  EXPECT_EQ(server->replies.back().status, 1);
  EXPECT_EQ(finst->InternalIO, 0);
  EXPECT_EQ(finst->GetAllocationSize(req), 1u << 20);
  EXPECT_EQ(server->CloseFile(CloseRequest(storage, finst), 0), 1);
  ExpectAllGone();
  TearDown();
  EXPECT_EQ(TestRequest::alive, 0);
}

TEST_F(Lifecycle, AutoReleaseDropsOnlyWhatItMustDrop) {
  TestStorage storage;
  auto* plain = new TestRequest(&storage, server, "");
  auto* duplicate = new TestRequest(&storage, server, "");
  duplicate->IsDuplicate = 1;
  plain->AddRef();
  duplicate->AddRef();
  { AutoReleaseFR guard(plain, true); }
  EXPECT_EQ(plain->RefCount, 2u);  // not a duplicate: left alone
  { AutoReleaseFR guard(duplicate, true); }
  EXPECT_EQ(duplicate->RefCount, 1u);
  { AutoReleaseFR guard(plain, false); }
  EXPECT_EQ(plain->RefCount, 1u);
  { AutoReleaseFR guard(nullptr, false); }
  plain->Release();
  duplicate->Release();
  EXPECT_EQ(TestRequest::alive, 0);
}

}  // namespace
