// Header writes of an open container on the test storage, with completions
// inside the call and kept for later: the sector that reaches the storage,
// one write in flight per file with the others waiting in order, the hand-over
// after a failed write, and the writes that are refused before they start,
// each ending in exactly one failed completion.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Utils/CfgParams.h"
#include "Utils/SysLog.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/LogLine.h"

namespace {

using Mode = TestStorage::Mode;
using Op = TestStorage::Op;
using Fault = TestStorage::Fault;

// The sector a header write must leave: the record's 41 bytes, then 0xFF.
std::vector<u8> ExpectedSector(const FileHeaderStruct& header) {
  std::vector<u8> sector(header.Bytes(), header.Bytes() + FileHeaderStruct::kSize);
  sector.resize(FileHeaderStruct::kSectorSize, 0xFF);
  return sector;
}

class HeaderWrite : public ::testing::TestWithParam<Mode> {
 protected:
  void TearDown() override { EXPECT_EQ(TestRequest::alive, 0); }
  TestLog log;
};

INSTANTIATE_TEST_SUITE_P(Completions, HeaderWrite,
                         ::testing::Values(Mode::Immediate, Mode::Deferred), [](const auto& info) {
                           return info.param == Mode::Immediate ? "Inline" : "Deferred";
                         });

TEST_P(HeaderWrite, SectorIsTheHeaderCopyThenBytesOfFF) {
  OpenContainer c(Sector(HeaderOnlyHeader()), GetParam());
  ASSERT_NE(c.file, nullptr);
  c.file->header.SetFileSize(77);
  c.file->header.SetFileClosed(0);
  TestRequest* w = c.Writer(CFS_FlushIndexUpdateHeader);
  c.Write(w);
  c.storage.RunAll();
  EXPECT_EQ(c.StoredSector(), ExpectedSector(c.file->header));
  ASSERT_EQ(c.storage.blocks.size(), 2u);  // the open's read, the write
  EXPECT_TRUE(c.storage.blocks[1].write);
  EXPECT_EQ(c.storage.blocks[1].pos, 0);
  EXPECT_EQ(c.storage.blocks[1].len, 512u);
  EXPECT_EQ(c.storage.blocks[1].handle, c.storage.storageHandle);
  ASSERT_EQ(c.finst->Of(w).size(), 1u);
  EXPECT_EQ(c.finst->Of(w)[0].succeed, 1);
  EXPECT_EQ(c.finst->Of(w)[0].len, 512u);
  // The file's own completion took it over.
  EXPECT_EQ(w->IODone, 1);
  EXPECT_EQ(w->IOSucceed, 1);
  EXPECT_EQ(w->State, CFS_None);
  EXPECT_EQ(c.file->writeHeaderPending, 0);
  EXPECT_EQ(c.finst->m_pHeader, nullptr);
  EXPECT_EQ(c.finst->InternalIO, 0);
  EXPECT_TRUE(log.Messages().empty());
}

TEST_P(HeaderWrite, ASecondWriterWaitsAndWritesOnceWithTheChangesOfBoth) {
  OpenContainer c(Sector(HeaderOnlyHeader()), GetParam());
  c.storage.Defer(Op::Write);  // the first write stays in flight
  TestRequest* first = c.Writer(CFS_TruncateFileUpdateHeader);
  TestRequest* second = c.Writer(CFS_DVInPlaceUpdateHeader);
  c.file->header.SetFileSize(1000);
  c.Write(first);
  c.file->header.SetDVInProgress(1);
  c.Write(second);
  EXPECT_EQ(c.file->pendingWriteHeaderList.size(), 1u);
  EXPECT_EQ(second->RefCount, 1u);  // waiting takes no reference
  c.storage.RunOne();               // the first write ends; the second is written now
  FileHeaderStruct onDisk;
  FileHeaderStruct::FromSector(c.StoredSector().data(), 512, &onDisk);
  EXPECT_EQ(onDisk.FileSize(), 1000);
  EXPECT_EQ(onDisk.DVInProgress(), 0);
  EXPECT_EQ(c.file->writeHeaderPending, 1);
  c.storage.RunAll();
  EXPECT_EQ(c.StoredSector(), ExpectedSector(c.file->header));
  FileHeaderStruct::FromSector(c.StoredSector().data(), 512, &onDisk);
  EXPECT_EQ(onDisk.FileSize(), 1000);
  EXPECT_EQ(onDisk.DVInProgress(), 1);
  EXPECT_EQ(c.finst->Of(first).size(), 1u);
  EXPECT_EQ(c.finst->Of(second).size(), 1u);
  EXPECT_EQ(c.file->writeHeaderPending, 0);
  EXPECT_TRUE(c.file->pendingWriteHeaderList.empty());
}

TEST_P(HeaderWrite, ParkedWritersResumeInOrderOnePerCompletionWithoutNesting) {
  OpenContainer c(Sector(HeaderOnlyHeader()), GetParam());
  TestRequest* marker = c.Writer(CFS_UpdateHeader1stWrite);
  ASSERT_EQ(c.file->IsPendingWriteHeader(marker), 0);  // marked as writing
  std::vector<TestRequest*> parked;
  for (int i = 0; i < 3; ++i) {
    parked.push_back(c.Writer(CFS_FlushIndexUpdateHeader));
    EXPECT_EQ(c.file->IsPendingWriteHeader(parked.back()), 1);
  }
  c.finst->WriteHeader(marker, &c.file->header);
  for (size_t k = 0; k < parked.size() && GetParam() == Mode::Deferred; ++k) {
    // Each completion hands over to exactly one waiting writer.
    ASSERT_TRUE(c.storage.RunOne());
    EXPECT_EQ(c.file->pendingWriteHeaderList.size(), parked.size() - 1 - k);
    EXPECT_EQ(c.file->writeHeaderPending, 1);
  }
  c.storage.RunAll();
  ASSERT_EQ(c.finst->done.size(), 4u);
  EXPECT_EQ(c.finst->done[0].req, marker);
  for (size_t k = 0; k < parked.size(); ++k) {
    EXPECT_EQ(c.finst->done[k + 1].req, parked[k]);
    EXPECT_EQ(c.finst->done[k + 1].succeed, 1);
  }
  EXPECT_EQ(c.storage.blocks.size(), 5u);
  EXPECT_EQ(c.file->writeHeaderPending, 0);
  // A write completed inside its call hands over to the next writer from one
  // level up, whatever the number of writers.
  EXPECT_LE(c.finst->maxWriteHeaderDepth, 2);
  // The next writer may write at once again.
  EXPECT_EQ(c.file->IsPendingWriteHeader(c.Writer(CFS_FlushIndexUpdateHeader)), 0);
  c.file->ResumePendingWriteHeader();
  EXPECT_EQ(c.finst->InternalIO, 0);
}

TEST_P(HeaderWrite, AFailedWriteStillHandsOverToTheNextWriter) {
  OpenContainer c(Sector(HeaderOnlyHeader()), GetParam());
  c.storage.FaultNth(Op::Write, 0);
  c.storage.Defer(Op::Write);
  TestRequest* failing = c.Writer(CFS_TruncateFileUpdateHeader);
  TestRequest* next = c.Writer(CFS_TruncateFileUpdateHeader);
  const std::vector<u8> before = c.StoredSector();
  c.file->header.SetFileSize(5);
  c.Write(failing);
  c.Write(next);
  c.storage.RunOne();
  EXPECT_EQ(c.StoredSector(), before);
  EXPECT_EQ(failing->IOSucceed, 0);
  c.storage.RunAll();
  ASSERT_EQ(c.finst->Of(failing).size(), 1u);
  EXPECT_EQ(c.finst->Of(failing)[0].succeed, 0);
  ASSERT_EQ(c.finst->Of(next).size(), 1u);
  EXPECT_EQ(c.finst->Of(next)[0].succeed, 1);
  EXPECT_EQ(c.StoredSector(), ExpectedSector(c.file->header));
  EXPECT_EQ(c.file->writeHeaderPending, 0);
}

TEST_P(HeaderWrite, AShortWriteThatFailsIsAFailedWrite) {
  OpenContainer c(Sector(HeaderOnlyHeader()), GetParam());
  c.storage.FaultNth(Op::Write, 0, Fault::Short, 20);
  c.file->header.SetFileSize(9);
  TestRequest* w = c.Writer(CFS_FlushIndexUpdateHeader);
  c.Write(w);
  c.storage.RunAll();
  ASSERT_EQ(c.finst->Of(w).size(), 1u);
  EXPECT_EQ(c.finst->Of(w)[0].succeed, 0);
  EXPECT_EQ(c.finst->Of(w)[0].len, 0u);
  // The storage kept what it wrote before it failed.
  const std::vector<u8> stored = c.StoredSector();
  EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 20, c.file->header.Bytes()));
}

struct Refusal {
  const char* what;
  void (*arrange)(OpenContainer&, TestRequest*);
  bool reachesStorage;
};

const Refusal kRefusals[] = {
    {"closed connection", [](OpenContainer&, TestRequest* w) { w->SetClosed(true); }, false},
    {"file closed on error", [](OpenContainer& c, TestRequest*) { c.file->ClosedOnError = 1; },
     false},
    {"container swapped", [](OpenContainer& c, TestRequest*) { c.file->SwapDetected = 1; }, false},
    {"client answers 0",
     [](OpenContainer& c, TestRequest*) { c.storage.FaultNth(Op::Write, 0, Fault::Refuse); }, true},
    {"injected failure", [](OpenContainer& c, TestRequest*) { c.storage.FaultNth(Op::Write, 0); },
     true},
};

TEST_P(HeaderWrite, EveryRefusalEndsInExactlyOneFailedCompletion) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.what);
    OpenContainer c(Sector(HeaderOnlyHeader()), GetParam());
    const std::vector<u8> before = c.StoredSector();
    TestRequest* w = c.Writer(CFS_FlushIndexUpdateHeader);
    r.arrange(c, w);
    c.file->header.SetFileSize(123);
    c.Write(w);
    c.storage.RunAll();
    ASSERT_EQ(c.finst->Of(w).size(), 1u);
    EXPECT_EQ(c.finst->Of(w)[0].succeed, 0);
    EXPECT_EQ(c.finst->Of(w)[0].len, 0u);
    EXPECT_EQ(w->IODone, 1);
    EXPECT_EQ(w->IOSucceed, 0);
    EXPECT_EQ(c.storage.Calls(Op::Write), r.reachesStorage ? 1 : 0);
    EXPECT_EQ(c.StoredSector(), before);
    EXPECT_EQ(c.file->writeHeaderPending, 0);
    EXPECT_EQ(c.finst->InternalIO, 0);
    c.file->ClosedOnError = 0;
    c.file->SwapDetected = 0;
  }
}

// The header of a new container: its write continues the open, or fails it.
TEST_P(HeaderWrite, NewContainerHeaderWriteOpensOrFailsTheOpen) {
  struct Case {
    const char* what;
    int fault;  // -1 none, else a Fault
    bool closed;
    int status;
  };
  const Case cases[] = {{"written", -1, false, 1},
                        {"write failed", static_cast<int>(Fault::Fail), false, 0},
                        {"write refused", static_cast<int>(Fault::Refuse), false, 0},
                        {"connection closed", -1, true, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    {
      TestStorage storage(std::vector<u8>{}, GetParam());
      if (k.fault >= 0) storage.FaultNth(Op::Write, 0, static_cast<Fault>(k.fault));
      TestServer server;
      auto* req = new TestRequest(&storage, &server, "new.cmp");
      req->SetClosed(k.closed);
      auto* finst = new CountingInstance(req);
      req->finst = finst;
      // The instance's open is under way (one internal I/O, the request's
      // reference for the reply) and has created the container's header.
      Handle128 handle;
      handle.Second = 0x77;
      finst->SetFileHandle(handle);
      server.AddFileInstance(finst);
      finst->StartInternalIO(true);
      req->State = CFS_WriteHeader;
      const FileHeaderStruct header = HeaderOnlyHeader();
      EXPECT_EQ(finst->WriteHeader(req, &header), 1);
      storage.RunAll();
      ASSERT_EQ(finst->done.size(), 1u);
      ASSERT_EQ(server.replies.size(), 1u);
      EXPECT_EQ(server.replies[0].op, "open");
      EXPECT_EQ(server.replies[0].status, k.status);
      EXPECT_EQ(server.replies[0].compressed, k.status);
      EXPECT_EQ(finst->InternalIO, 0);
      EXPECT_EQ(finst->m_pHeader, nullptr);
      if (k.status == 1) {
        ASSERT_NE(finst->m_pFile, nullptr);
        EXPECT_EQ(finst->m_pFile->isNewFile, 1);
        EXPECT_EQ(CompressFileInstance::FileIDMap1.count(ContainerFileID()), 1u);
        EXPECT_EQ(storage.Read(0, 512), ExpectedSector(header));
      } else {
        EXPECT_EQ(finst->m_pFile, nullptr);
        EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
      }
      auto* close = new TestRequest(&storage, &server, "");
      close->finst = finst;
      server.CloseFile(close, 0);
      storage.RunAll();
    }
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
    EXPECT_EQ(TestRequest::alive, 0);
  }
}

TEST(HeaderWriteResume, AnEmptyListOnlyClearsTheMark) {
  TestLog log;
  OpenContainer c;
  c.file->writeHeaderPending = 1;
  c.file->ResumePendingWriteHeader();
  EXPECT_EQ(c.file->writeHeaderPending, 0);
  EXPECT_EQ(c.storage.Calls(Op::Write), 0);
  EXPECT_TRUE(c.finst->done.empty());
  EXPECT_TRUE(log.Messages().empty());
}

// The two notices of the waiting list, with the state names of states that
// have none.
TEST(HeaderWriteResume, WaitingAndResumedWritersAreLoggedByStateName) {
  TestLog log;
  gSysLog.ActivateLogGroup(LOGFS, LOG_NOTICE);
  OpenContainer c;
  TestRequest* marker = c.Writer(CFS_FlushIndexUpdateHeader);
  ASSERT_EQ(c.file->IsPendingWriteHeader(marker), 0);
  std::vector<TestRequest*> parked;
  for (u8 state : {static_cast<u8>(CFS_Close), static_cast<u8>(22), static_cast<u8>(40)}) {
    parked.push_back(c.Writer(state));
    c.file->IsPendingWriteHeader(parked.back());
  }
  // Only the first waiting writer is written: the others wait for its end.
  c.storage.Defer(Op::Write);
  c.file->ResumePendingWriteHeader();
  gSysLog.DeactivateLogGroup(LOGFS);
  char buf[64];
  std::vector<std::string> expected;
  const char* names[] = {"CFS_Close", "", ""};
  for (size_t k = 0; k < parked.size(); ++k) {
    std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(parked[k]));
    expected.push_back(MsgHead("LOGFS", "Notice") + "IsPendingWriteHeader() - Request(" + buf +
                       ") / state(" + names[k] + ") move to pending.");
  }
  std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(parked[0]));
  expected.push_back(MsgHead("LOGFS", "Notice") + "ResumePendingWriteHeader() - Process request(" +
                     buf + ") / state(CFS_Close).");
  EXPECT_EQ(log.Messages(), expected);
  EXPECT_EQ(c.file->pendingWriteHeaderList.size(), 2u);
  // The rest of the chain, so that nothing waits when the container closes.
  c.storage.RunAll();
  c.file->ResumePendingWriteHeader();
  c.storage.RunAll();
  c.file->ResumePendingWriteHeader();
  c.storage.RunAll();
  EXPECT_TRUE(c.file->pendingWriteHeaderList.empty());
}

}  // namespace
