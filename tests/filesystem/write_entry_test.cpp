// Writes, end-of-file and allocation-size changes of a writable open through
// the real server endpoint and the test storage: with no log memory (both
// counters 0, as nothing in this engine fills them) every change that reaches
// the compressed file is refused with its numbered message and answered once
// as failed; a zero-length write succeeds; an allocation above the plain size
// is granted at once. The first write of a file that may split gives it a
// new FileID first and is then replayed. The client endpoint records each
// write's position, from which the container's size on disk grows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Utils/CfgParams.h"
#include "Utils/MemMgr.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

// A writable open of a cleanly closed container of 100 plain bytes through
// the server endpoint.
class WriteEntry : public ::testing::Test {
  // The settings, counters and log levels a case changes go back when it
  // ends (declared first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    gCfgParams.SplitFileEnabled = 0;
    ASSERT_EQ(glMemMgr.LogsMemoryInUse, 0u);
    ASSERT_EQ(glMemMgr.LogsMemoryLimit, 0u);
  }
  void TearDown() override {
    if (opener != nullptr) {
      auto* close = new TestRequest(&storage, &server, "");
      close->finst = opener->finst;
      server.CloseFile(close, 0);
      opener->Release();
    }
    EXPECT_EQ(TestRequest::alive, 0);
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
    // A split leaves its FileID update behind: the process-wide update
    // records go, as the case found them.
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
  }
  // Opens through the server; the test keeps one reference on the request.
  CompressFileInstance* Open(int noSplit = 0, bool readOnly = false) {
    opener = new TestRequest(&storage, &server, "c.cmp");
    opener->SetReadOnly(readOnly);
    opener->AddRef();
    server.OpenFile(opener, nullptr, 0, noSplit);
    EXPECT_EQ(server.replies.back().op, "open");
    EXPECT_EQ(server.replies.back().status, 1);
    return static_cast<CompressFileInstance*>(opener->finst);
  }
  // A request of the open instance; its only reference is the reply's.
  TestRequest* Request() {
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = opener->finst;
    return req;
  }
  const TestServer::Reply& Last() const { return server.replies.back(); }

  TestLog log;
  TestStorage storage{Sector(HeaderOnlyHeader(100))};
  TestServer server;
  TestRequest* opener = nullptr;
};

TEST_F(WriteEntry, WritesAndEndOfFileChangesAreRefusedWithoutLogMemory) {
  CompressFileInstance* finst = Open();
  ASSERT_FALSE(finst->ReadOnlyOpen());
  const std::vector<u8> data(10, 'w');

  TestRequest* write = Request();
  EXPECT_EQ(server.WriteFile(write, 0, 0, 10, data.data()), 1);
  EXPECT_EQ(Last().op, "write");
  EXPECT_EQ(Last().req, write);
  EXPECT_EQ(Last().status, 0);
  EXPECT_EQ(Last().len, 0u);

  TestRequest* empty = Request();
  EXPECT_EQ(server.WriteFile(empty, 0, 50, 0, data.data()), 1);
  EXPECT_EQ(Last().op, "write");
  EXPECT_EQ(Last().status, 1);
  EXPECT_EQ(Last().len, 0u);

  TestRequest* cut = Request();
  EXPECT_EQ(server.SetEndOfFile(cut, 0, 50), 1);
  EXPECT_EQ(Last().op, "setEndOfFile");
  EXPECT_EQ(Last().status, 0);

  EXPECT_EQ(server.replies.size(), 4u);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{
                MsgHead(1508, "LOGFS", "Error") + "WriteFile: Failed (Logs memory limitation)",
                MsgHead(1509, "LOGFS", "Error") + "SetEndOfFile: Failed (Logs memory "
                                                  "limitation)"}));
  EXPECT_EQ(finst->InternalIO, 0);
  EXPECT_EQ(finst->m_pFile->m_FileSize, 100);
  EXPECT_EQ(finst->m_pFile->segment, nullptr);
  EXPECT_EQ(TestRequest::alive, 1);  // the opener only
}

TEST_F(WriteEntry, AllocationAboveThePlainSizeIsGrantedAtOnce) {
  struct Row {
    const char* what;
    i64 plainSize;
    u64 size;
    bool granted;
  };
  const Row rows[] = {
      {"above", 100, 101, true},
      {"equal", 100, 100, false},
      {"below", 100, 40, false},
      {"above as unsigned", 100, 0x8000000000000000ull, true},
      {"plain size unknown", -1, 1ull << 40, false},
  };
  CompressFileInstance* finst = Open();
  CompressFile* file = finst->m_pFile;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    file->m_FileSize = row.plainSize;
    file->allocationSizeBytes = 7;
    const size_t messages = log.Messages().size();
    TestRequest* req = Request();
    finst->SetAllocationSize(req, row.size);
    if (row.granted) {
      EXPECT_EQ(Last().op, "setAllocationSize");
      EXPECT_EQ(Last().status, 1);
      EXPECT_EQ(file->allocationSizeBytes, row.size);
      EXPECT_EQ(log.Messages().size(), messages);
    } else {
      // The end-of-file road, refused there: answered as an end-of-file change.
      EXPECT_EQ(Last().op, "setEndOfFile");
      EXPECT_EQ(Last().status, 0);
      EXPECT_EQ(file->allocationSizeBytes, 7u);
      ASSERT_EQ(log.Messages().size(), messages + 1);
      EXPECT_EQ(log.Messages().back(),
                MsgHead(1509, "LOGFS", "Error") + "SetEndOfFile: Failed (Logs memory limitation)");
    }
    EXPECT_EQ(Last().req, req);
    EXPECT_EQ(finst->InternalIO, 0);
  }
  file->m_FileSize = 100;
}

TEST_F(WriteEntry, ATransparentInstanceKeepsNoAllocationAndWritesNothing) {
  storage.bytes.assign(600, 'x');
  CompressFileInstance* finst = Open();
  ASSERT_EQ(finst->FIType, FI_Type_Transparent);
  const size_t replies = server.replies.size();
  TestRequest* req = Request();
  finst->SetAllocationSize(req, 10);
  EXPECT_EQ(server.replies.size(), replies);
  EXPECT_EQ(finst->InternalIO, 0);
  EXPECT_EQ(finst->GetAllocationSize(req), 0u);
  req->Release();
  // Plain data never passes through the engine: a write is answered failed.
  const u8 byte = 1;
  TestRequest* write = Request();
  EXPECT_EQ(server.WriteFile(write, 0, 0, 1, &byte), 1);
  EXPECT_EQ(Last().op, "write");
  EXPECT_EQ(Last().status, 0);
  EXPECT_EQ(finst->InternalIO, 0);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{MsgHead(1645, "LOGFS", "Error") +
                                                     "OpenTransparentFile - server ID=0"});
}

TEST_F(WriteEntry, AFirstWriteSplitsTheFileAndIsThenReplayed) {
  gCfgParams.SplitFileEnabled = 1;
  server.newFileIDs = true;
  CompressFileInstance* finst = Open();
  CompressFile* file = finst->m_pFile;
  ASSERT_EQ(file->split_mode, 0u);
  const u8 byte = 1;
  TestRequest* write = Request();
  EXPECT_EQ(server.WriteFile(write, 0, 0, 1, &byte), 1);
  // The header on storage carries the new FileID; the split is over and the
  // write went on to the file, which has no log memory for it.
  ASSERT_EQ(server.fileIDsGiven.size(), 1u);
  FileHeaderStruct stored;
  FileHeaderStruct::FromSector(storage.Read(0, 512).data(), 512, &stored);
  EXPECT_EQ(stored.FileID(), server.fileIDsGiven[0]);
  EXPECT_EQ(file->header.FileID(), server.fileIDsGiven[0]);
  EXPECT_EQ(file->split_mode, 4u);
  EXPECT_EQ(Last().op, "write");
  EXPECT_EQ(Last().req, write);
  EXPECT_EQ(Last().status, 0);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{MsgHead(1508, "LOGFS", "Error") +
                                                     "WriteFile: Failed (Logs memory "
                                                     "limitation)"});
  EXPECT_EQ(finst->SPLIT_PendingList, nullptr);
  EXPECT_FALSE(finst->IsSplitMode());
  // No second split: a later write and an end-of-file change go straight on.
  TestRequest* again = Request();
  EXPECT_EQ(server.WriteFile(again, 0, 0, 1, &byte), 1);
  EXPECT_EQ(Last().req, again);
  TestRequest* cut = Request();
  EXPECT_EQ(server.SetEndOfFile(cut, 0, 0), 1);
  EXPECT_EQ(Last().op, "setEndOfFile");
  EXPECT_EQ(server.fileIDsGiven.size(), 1u);
  EXPECT_EQ(finst->InternalIO, 0);
  gCfgParams.SplitFileEnabled = 0;
}

// Opens that take no part in a split hand their writes to the file.
TEST_F(WriteEntry, ReadOnlyAndSplitDisabledOpensStartNoSplit) {
  for (int noSplit : {0, 1}) {
    SCOPED_TRACE(noSplit);
    gCfgParams.SplitFileEnabled = 1;
    CompressFileInstance* finst = Open(noSplit, noSplit == 0);
    const u8 byte = 1;
    EXPECT_EQ(server.WriteFile(Request(), 0, 0, 1, &byte), 1);
    EXPECT_EQ(Last().status, 0);
    EXPECT_EQ(log.Messages().back(),
              MsgHead(1508, "LOGFS", "Error") + "WriteFile: Failed (Logs memory limitation)");
    EXPECT_EQ(finst->InternalIO, 0);
    gCfgParams.SplitFileEnabled = 0;
    TearDown();
    opener = nullptr;
  }
}

// The container's size on disk grows from each write's own position.
TEST_F(WriteEntry, ContainerWritesRaiseTheDiskSizeFromTheirOwnPosition) {
  CompressFileInstance* finst = Open();
  CompressFile* file = finst->m_pFile;
  EXPECT_EQ(file->DiskFileSize, 512);
  const std::vector<u8> block(4096, 0xAB);
  TestRequest* write = Request();
  ASSERT_EQ(write->Client->WriteFile(write, finst->m_FileHandle.Second, 100000, 4096, block.data()),
            1);
  EXPECT_EQ(write->LastWritePos, 100000);
  EXPECT_EQ(file->DiskFileSize, 104096);
  EXPECT_EQ(storage.Size(), 104096);
  // A header write at the start leaves it.
  TestRequest* header = Request();
  header->State = CFS_FlushIndexUpdateHeader;
  ASSERT_EQ(file->IsPendingWriteHeader(header), 0);
  finst->WriteHeader(header, &file->header);
  EXPECT_EQ(header->LastWritePos, 0);
  EXPECT_EQ(header->IOSucceed, 1);
  EXPECT_EQ(file->DiskFileSize, 104096);
  // A failed write leaves it too.
  storage.FaultNth(TestStorage::Op::Write, 2);
  TestRequest* failed = Request();
  write->Client->WriteFile(failed, finst->m_FileHandle.Second, 200000, 4096, block.data());
  EXPECT_EQ(failed->IOSucceed, 0);
  EXPECT_EQ(file->DiskFileSize, 104096);
  for (TestRequest* req : {write, header, failed}) req->Release();
  EXPECT_EQ(finst->InternalIO, 0);
}

}  // namespace

namespace {

// The close of a file that was written sets its times on the storage before
// the container is closed; a set-times that fails or is not started does not
// hold the close up.
TEST_F(WriteEntry, TheCloseOfAWrittenFileSetsItsTimesFirst) {
  using Fault = TestStorage::Fault;
  struct Row {
    const char* what;
    int fault;  // -1 none
  };
  const Row rows[] = {{"set", -1},
                      {"failed", static_cast<int>(Fault::Fail)},
                      {"not started", static_cast<int>(Fault::Refuse)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestStorage kept(Sector(HeaderOnlyHeader(100)));
    if (row.fault >= 0)
      kept.FaultNth(TestStorage::Op::SetFileTimes, 0, static_cast<Fault>(row.fault));
    auto* req = new TestRequest(&kept, &server, "c.cmp");
    server.OpenFile(req, nullptr, 0, 0);
    FInstance* finst = req->finst;
    ASSERT_NE(finst->m_pFile, nullptr);
    finst->m_pFile->FileModified = 1;
    finst->m_pFile->DiskFileSize = 200000;
    auto* close = new TestRequest(&kept, &server, "");
    close->finst = finst;
    const Handle128 handle = finst->m_FileHandle;
    server.CloseFile(close, 0);
    EXPECT_EQ(kept.Calls(TestStorage::Op::SetFileTimes), 1);
    EXPECT_EQ(kept.timesSetHandle, handle.Second);
    EXPECT_EQ(kept.closes, 1);
    EXPECT_EQ(Last().op, "close");
    EXPECT_EQ(Last().status, 1);
    EXPECT_EQ(TestRequest::alive, 0);
  }
}

TEST_F(WriteEntry, StorageEndOfFileAndTimesCompleteOnTheFile) {
  CompressFileInstance* finst = Open();
  TestRequest* req = Request();
  EXPECT_EQ(storage.SetEndOfFile(req, finst->m_FileHandle.Second, 4096, 0), 1);
  EXPECT_EQ(storage.Size(), 4096);
  EXPECT_EQ(req->IODone, 1);
  EXPECT_EQ(req->IOSucceed, 1);
  req->IODone = 0;
  storage.FaultNth(TestStorage::Op::GetFileTimes, 0);
  EXPECT_EQ(storage.GetFileTimes(req), 1);
  EXPECT_EQ(req->IODone, 1);
  EXPECT_EQ(req->IOSucceed, 0);
  storage.FaultNth(TestStorage::Op::SetEndOfFile, 1, TestStorage::Fault::Refuse);
  EXPECT_EQ(storage.SetEndOfFile(req, finst->m_FileHandle.Second, 0, 0), 0);
  EXPECT_EQ(storage.Size(), 4096);
  EXPECT_EQ(storage.LockFile(req, 10, 20), 0);
  EXPECT_EQ(storage.locks.size(), 1u);
  EXPECT_EQ(storage.QueryFileInfo(req), 0);
  req->Release();
}

}  // namespace
