// The segment's write entries and the truncation to an empty container on
// writable opens: the truncate's steps and their failures, reverted by the
// real Kestrune; the write stage's single owner and its queue; a write through
// the server endpoint, which this engine answers as failed without leaving
// anything behind; the set-end-of-file entry; and the allocations that wait
// while the end of the file is set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Segment/FileSegment.h"
#include "SysUtils/SysClock.h"
#include "Utils/CfgParams.h"
#include "Utils/MemMgr.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/IndexChain.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestDir.h"
#include "tests/support/kestrune_run.h"
#include "tests/writeroad/writeroad_util.h"
#include "tests/support/EngineSettingsScope.h"

using namespace kestrune_test;
using namespace index_chain;

namespace {

// A builder container opened writable, before its first access.
struct Truncating {
  explicit Truncating(TestStorage::Mode mode = TestStorage::Mode::Immediate)
      : plain(MixedPlain(150000, 2)), path(BuildWithBuilder(dir, "c.cmp", plain)), c(path, mode) {
    c.file->FindSegment();
    seg = c.file->segment;
  }
  // A truncate for a set-end-of-file request of the instance, as the server
  // would hand it over (its reply releases the request and ends its I/O).
  int Truncate() {
    TestRequest* req = c.Writer(CFS_None, false);
    req->Operation = OP_SetEndOfFile;
    c.finst->StartInternalIO(true);
    const int started = seg->TruncateFile(req);
    c.storage.RunAll();
    return started;
  }
  std::pair<int, std::string> Revert(const std::string& tag) {
    const std::string copy = Put(dir, tag + ".cmp", TestDir::ReadFile(path));
    const std::string target = Put(dir, tag + ".plain", "");
    const RunResult r = RevertThroughTransferFile(dir, copy, target, tag);
    return {r.exitCode, TestDir::ReadFile(target)};
  }

  TestDir dir;
  std::string plain;
  std::string path;
  OpenContainer c;
  FileSegment* seg = nullptr;
};

class Truncate : public ::testing::TestWithParam<TestStorage::Mode> {};

INSTANTIATE_TEST_SUITE_P(
    Storage, Truncate, ::testing::Values(TestStorage::Mode::Immediate, TestStorage::Mode::Deferred),
    [](const auto& info) {
      return std::string(info.param == TestStorage::Mode::Immediate ? "Inline" : "Deferred");
    });

TEST_P(Truncate, ATruncatedContainerIsAnEmptyClosedHeader) {
  TestLog log;
  Truncating t(GetParam());
  EXPECT_EQ(t.Truncate(), 1);
  EXPECT_EQ(Replies(t.c.server, "setEndOfFile"), std::vector<int>{1});
  EXPECT_EQ(t.seg->TruncateFailed, 0u);
  EXPECT_EQ(t.c.file->m_FileSize, 0);
  EXPECT_EQ(t.c.file->PendingSetEOFList, nullptr);
  EXPECT_EQ(t.c.file->FirstAccessPending, 0u);
  // A read through the same open finds no byte.
  auto* read = new TestRequest(&t.c.storage, &t.c.server, "");
  read->finst = t.c.finst;
  t.c.server.ReadFile(read, 0, 0, 4096);
  t.c.storage.RunAll();
  ASSERT_FALSE(t.c.server.replies.empty());
  EXPECT_EQ(t.c.server.replies.back().op, "read");
  EXPECT_EQ(t.c.server.replies.back().len, 0u);
  EXPECT_TRUE(log.Numbered().empty());

  const std::string bytes = TestDir::ReadFile(t.path);
  ASSERT_EQ(bytes.size(), 512u);
  const FileHeaderStruct header = StoredHeader(std::vector<u8>(bytes.begin(), bytes.end()));
  EXPECT_EQ(header.FileSize(), 0);
  EXPECT_EQ(header.FirstIndexBlockID(), FileHeaderStruct::kNoIndex);
  EXPECT_EQ(header.FileClosed(), 1);
  EXPECT_EQ(header.TruncateInProgress(), 0);
  EXPECT_EQ(t.Revert("after").first, 132) << Log(t.dir);
}

TEST(TruncateRefused, ATruncateAfterAReadDoesNothing) {
  Truncating t;
  auto* read = new TestRequest(&t.c.storage, &t.c.server, "");
  read->finst = t.c.finst;
  t.c.server.ReadFile(read, 0, 0, 10);
  const std::string before = TestDir::ReadFile(t.path);
  TestRequest* req = t.c.Writer(CFS_None);
  EXPECT_EQ(t.seg->TruncateFile(req), 0);
  EXPECT_EQ(TestDir::ReadFile(t.path), before);
  EXPECT_EQ(t.seg->TruncateRequested, 0u);
}

TEST(TruncateFailure, EachFailedStepIsReportedAndLeavesARevertableContainer) {
  struct Row {
    const char* what;
    TestStorage::Op op;
    int nth;
    std::string message;
    int exitCode;  // Kestrune on the result
    bool plainBack;
  };
  const std::vector<Row> rows = {
      {"mark header", TestStorage::Op::Write, 0,
       "QVR-1004 (LOGFS) Error: TruncateFile Stopped - Write Header Failed (error=0).", 123, true},
      {"set end", TestStorage::Op::SetEndOfFile, 0,
       "QVR-1005 (LOGFS) Error: TruncateFile Stopped - Set end of file Failed (error=0).", 123,
       true},
      {"second header", TestStorage::Op::Write, 1,
       "QVR-1004 (LOGFS) Error: TruncateFile Stopped - Second Write Header Failed (error=0).", 132,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestLog log;
    Truncating t;
    t.c.storage.FaultNth(row.op, t.c.storage.Calls(row.op) + row.nth);
    EXPECT_EQ(t.Truncate(), 1);
    EXPECT_EQ(Replies(t.c.server, "setEndOfFile"), std::vector<int>{0});
    EXPECT_EQ(t.seg->TruncateFailed, 1u);
    EXPECT_EQ(t.c.file->PendingSetEOFList, nullptr);
    EXPECT_EQ(log.Numbered(), std::vector<std::string>{row.message});
    const auto r = t.Revert("after");
    EXPECT_EQ(r.first, row.exitCode) << Log(t.dir);
    if (row.plainBack) {
      EXPECT_TRUE(r.second == t.plain) << r.second.size();
    }
  }
}

// --- The write stage ----------------------------------------------------------

struct Writing {
  Writing() {
    c.file->FindSegment();
    seg = c.file->segment;
  }
  OpenContainer c;
  FileSegment* seg = nullptr;
};

TEST(WriteStage, OneOwnerAndAQueueThatHoldsItsRequests) {
  const int alive = TestRequest::alive;
  {
    Writing w;
    TestRequest* first = w.c.Writer(CFS_None);
    TestRequest* second = w.c.Writer(CFS_None);
    TestRequest* third = w.c.Writer(CFS_None);
    EXPECT_EQ(w.seg->IsPendingWrite(first), 0);
    EXPECT_EQ(w.seg->m_bWritePending, 1u);
    EXPECT_EQ(w.seg->IsPendingWrite(second), 1);
    EXPECT_EQ(second->RefCount, 2u);
    EXPECT_EQ(second->WaitedForWrite, 0);
    EXPECT_EQ(w.seg->IsPendingWrite(third), 1);
    EXPECT_EQ(third->RefCount, 3u);
    EXPECT_EQ(third->WaitedForWrite, 1);
    // The second's prefix failed: it is skipped and released; the third gets
    // the stage (its operation 0 takes no step) and both of the queue's
    // references back.
    second->PrefixDummyFailed = 1;
    w.seg->ResumePendingWrite(first);
    EXPECT_EQ(second->RefCount, 1u);
    EXPECT_EQ(third->RefCount, 1u);
    EXPECT_EQ(third->WaitedForWrite, 0);
    EXPECT_EQ(w.seg->m_bWritePending, 1u);
    EXPECT_EQ(w.seg->PendingCompressList.First, nullptr);
    // Nothing waits: the owner's turn just ends.
    w.seg->ResumePendingWrite(third);
    EXPECT_EQ(w.seg->m_bWritePending, 0u);
  }
  // The container's own requests went with it; the three writers too.
  EXPECT_EQ(TestRequest::alive, alive);
}

// The queue's reference may be the last one of the request it hands the
// stage to; the request must live through its dispatch.
TEST(WriteStage, TheHandedOnRequestLivesThroughItsDispatch) {
  Writing w;
  TestRequest* owner = w.c.Writer(CFS_None);
  EXPECT_EQ(w.seg->IsPendingWrite(owner), 0);
  const int alive = TestRequest::alive;
  auto* only = new TestRequest(&w.c.storage, &w.c.server, "");
  only->finst = w.c.finst;
  EXPECT_EQ(w.seg->IsPendingWrite(only), 1);
  only->Release();  // the queue's reference is its last
  w.seg->ResumePendingWrite(owner);
  EXPECT_EQ(TestRequest::alive, alive);
}

TEST(WriteStage, TheAllocatedListWarningComesAtMostOnceIn15Seconds) {
  TestLog log;
  Writing w;
  for (u32 id = 0; id < 301; ++id) w.seg->AllocatedDataBlocksList.AddAllocatedBlock(id);
  TestRequest* owner = w.c.Writer(CFS_None);
  const u32 start = gSystemClock.m_CurrentMsec;
  const u32 at[] = {0, 15000, 15001, 20000, 30002};
  std::vector<int> warned;
  for (u32 t : at) {
    gSystemClock.m_CurrentMsec = start + t;
    const size_t before = log.Messages().size();
    w.seg->ResumePendingWrite(owner);
    warned.push_back(log.Messages().size() > before ? 1 : 0);
  }
  gSystemClock.m_CurrentMsec = start;  // the clock as the case found it
  EXPECT_EQ(warned, (std::vector<int>{0, 0, 1, 0, 1}));
  EXPECT_NE(log.Messages().front().find("AllocateListTooBig (size=301)"), std::string::npos);
}

TEST(WriteStage, SendSequencesSkip0xFFFF) {
  Writing w;
  TestRequest* req = w.c.Writer(CFS_None);
  w.seg->SendWriteSequence = 0xFFFE;
  w.seg->SetSendWriteSequences(req);
  EXPECT_EQ(req->WriteSequence, 0xFFFE);
  EXPECT_EQ(w.seg->SendWriteSequence, 0);
}

// A write that served a chain answers every request of it: the others get the
// first one's reply fields and count as done.
TEST(WriteStage, AFinishedWriteAnswersItsWholeChain) {
  Writing w;
  const int alive = TestRequest::alive;
  const u32 io = w.c.finst->InternalIO;
  TestRequest* first = w.c.Writer(CFS_None, false);
  first->Operation = OP_Write;
  first->IOLen = 300;
  w.c.finst->StartInternalIO(true);  // the write's own, ended by its reply
  auto* second = new TestRequest(&w.c.storage, &w.c.server, "");
  second->finst = w.c.finst;
  second->ChainContinues = 1;
  first->NextChainedRequest = second;  // the chain's reference
  second->AddRef();                    // the test's look afterwards
  first->AddRef();
  w.seg->TriggerWriteFileDone(first, 1);
  EXPECT_EQ(first->PrefixDummyFailed, 1);
  EXPECT_EQ(second->IODone, 1);
  EXPECT_EQ(second->TaskDone, 1);
  EXPECT_EQ(second->IODoneLen, 0u);
  ASSERT_FALSE(w.c.server.replies.empty());
  EXPECT_EQ(w.c.server.replies.back().op, "write");
  EXPECT_EQ(w.c.server.replies.back().status, 1);
  EXPECT_EQ(w.c.server.replies.back().len, 300u);
  first->Release();
  second->Release();
  EXPECT_EQ(w.c.finst->InternalIO, io);
  EXPECT_EQ(TestRequest::alive, alive);
}

// Through the server: the memory counters let the write reach the segment,
// which answers it as failed (no compression stage) and keeps nothing.
TEST(WriteEntry, AWriteThroughTheServerIsAnsweredAsFailedAndLeavesNothing) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  TestLog log;
  Writing w;
  glMemMgr.LogsMemoryLimit = 100;
  glMemMgr.LogsMemoryInUse = 0;
  const int alive = TestRequest::alive;
  const u32 io = w.c.finst->InternalIO;
  auto* req = new TestRequest(&w.c.storage, &w.c.server, "");
  req->finst = w.c.finst;
  const std::vector<u8> data(100, 7);
  w.c.server.WriteFile(req, 0, 1000, 100, data.data());
  EXPECT_EQ(Replies(w.c.server, "write"), std::vector<int>{0});
  EXPECT_EQ(w.seg->m_bWritePending, 0u);
  EXPECT_TRUE(w.seg->ActiveWrites.empty());
  EXPECT_EQ(w.c.finst->InternalIO, io);
  EXPECT_EQ(TestRequest::alive, alive);
  const std::vector<std::string> numbered = log.Numbered();
  ASSERT_EQ(numbered.size(), 1u);
  EXPECT_EQ(numbered[0],
            "QVR-1018 (LOGFS) Error: WriteFile - no compression stage in this engine (op=4 "
            "pos=1000 len=100)");
}

// Writes are refused once the logs use more than 97 percent of their memory:
// at 97 the write reaches the segment, at 98 it is refused (message 1508).
TEST(WriteEntry, WritesAreRefusedAboveNinetySevenPercentOfTheLogMemory) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  struct Row {
    u64 inUse;  // of 100
    const char* message;
  };
  for (const Row& row : {Row{97, "QVR-1018 "}, Row{98, "QVR-1508 "}}) {
    SCOPED_TRACE(row.inUse);
    TestLog log;
    Writing w;
    glMemMgr.LogsMemoryLimit = 100;
    glMemMgr.LogsMemoryInUse = row.inUse;
    auto* req = new TestRequest(&w.c.storage, &w.c.server, "");
    req->finst = w.c.finst;
    const std::vector<u8> data(100, 7);
    w.c.server.WriteFile(req, 0, 1000, 100, data.data());
    EXPECT_EQ(Replies(w.c.server, "write"), std::vector<int>{0});
    const std::vector<std::string> numbered = log.Numbered();
    ASSERT_EQ(numbered.size(), 1u);
    EXPECT_EQ(numbered[0].rfind(row.message, 0), 0u) << numbered[0];
    glMemMgr.LogsMemoryInUse = 0;
  }
}

TEST(WriteEntry, TheSizeLimitLooksAtThePositionOnly) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  gCfgParams.MaxFileSizeGB = 1;
  struct Row {
    i64 pos;
    int status3;
  };
  for (const Row& row : {Row{i64{1} << 30, 0}, Row{(i64{1} << 30) + 1, 1}}) {
    Writing w;
    TestRequest* req = w.c.Writer(CFS_None);
    req->finst->StartInternalIO(true);
    req->AddRef();  // the reply releases one
    const std::vector<u8> data(4096, 1);
    w.seg->WriteFile(req, row.pos, 4096, data.data());
    EXPECT_EQ(req->GetStatus() == 3 ? 1 : 0, row.status3) << row.pos;
    EXPECT_TRUE(w.seg->ActiveWrites.empty());
  }
}

TEST(WriteEntry, SetEndOfFileEntriesSortAfterEveryWriteAndStopAtTheLimit) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  gCfgParams.MaxFileSizeGB = 1;
  Writing w;
  w.seg->m_bWritePending = 1;  // another owner: both entries wait
  TestRequest* eof = w.c.Writer(CFS_None);
  TestRequest* write = w.c.Writer(CFS_None);
  const std::vector<u8> data(10, 1);
  w.seg->SetEndOfFile(eof, 5000);
  w.seg->WriteFile(write, 900000, 10, data.data());
  ASSERT_EQ(w.seg->ActiveWrites.size(), 2u);
  EXPECT_EQ(w.seg->ActiveWrites.begin()->first, 900010);
  EXPECT_EQ(w.seg->ActiveWrites.rbegin()->first, 0x7FFFFFFFFFFFFFFF);
  EXPECT_EQ(w.seg->ActiveWrites.rbegin()->second.Pos, 5000);

  // Answered at once: the server's reply releases one reference.
  TestRequest* beyond = w.c.Writer(CFS_None, false);
  beyond->finst->StartInternalIO(true);
  beyond->AddRef();
  w.seg->SetEndOfFile(beyond, (i64{1} << 30) + 1);
  EXPECT_EQ(beyond->GetStatus(), 3u);
  beyond->Release();
  EXPECT_EQ(w.seg->ActiveWrites.size(), 2u);
  // The queued ones are the test's to end.
  w.seg->m_bWritePending = 0;
  for (FileRequest* r = w.seg->PendingCompressList.First; r != nullptr;) {
    FileRequest* next = r->NextChainedRequest;
    r->NextChainedRequest = nullptr;
    if (r->WaitedForWrite != 0) r->Release();
    r->Release();
    r = next;
  }
  w.seg->PendingCompressList = {};
}

// --- Allocations while the end of the file is set ---------------------------

TEST(SetEndOfFileWait, AllocationsWaitOnlyWhenTheContainerWouldGrow) {
  Writing w;
  CompressFile* file = w.c.file;
  file->PendingSetEOFList = new RequestList();
  file->BlockCount = 5;
  file->FreeBlockList.Insert(2);
  // Its failed answer (no compression stage) releases it and ends its I/O.
  TestRequest* req = w.c.Writer(CFS_None, false);
  w.c.finst->StartInternalIO(true);
  EXPECT_EQ(file->AllocateBlockForWrite(req), 2u);
  EXPECT_EQ(file->AllocateBlockForWrite(req), 0xFFFFFFFFu);
  ASSERT_EQ(file->PendingSetEOFList->size(), 1u);
  EXPECT_EQ(file->BlockCount, 5u);
  req->Operation = OP_Write;
  file->ResumeSetEOFPending();
  EXPECT_EQ(file->PendingSetEOFList, nullptr);
  EXPECT_EQ(w.seg->m_bWritePending, 0u);  // handed on: the write failed at once
}

TEST(SetEndOfFileWait, AFlushThatNeedsANewBlockWaitsForTheEnd) {
  Writing w;
  CompressFile* file = w.c.file;
  file->PendingSetEOFList = new RequestList();
  TestRequest* writer = w.c.Writer(CFS_None);
  w.seg->AddIndexLog(writer, 0, 100, 0, 0);
  file->BlockCount = 1;
  w.seg->FlushIndex(writer);
  EXPECT_EQ(w.seg->FlushIndexActive, 1u);
  EXPECT_EQ(file->PendingSetEOFList->size(), 1u);
  EXPECT_EQ(w.seg->IndexWriteBlockID, 0xFFFFFFFFu);
  file->ResumeSetEOFPending();
  EXPECT_EQ(w.seg->FlushIndexActive, 0u);
  EXPECT_EQ(w.seg->IndexWriteBlockID, 1u);
  EXPECT_EQ(StoredHeader(w.c.storage.bytes).FirstIndexBlockID(), 1u);
}

}  // namespace
