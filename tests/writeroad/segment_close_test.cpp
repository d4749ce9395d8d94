// The segment close on writable opens: unclean builder containers, recovered
// in memory at the open, are closed through the server endpoint and come out
// clean (index flushed first, then the header with the plain size), reverted
// by the real Kestrune to the same bytes; the faults that must leave a
// container unclean; the close's own cases (parking behind a flush, the
// optimize wish, a one-block container, DVInProgress 3, a second entry); and
// the close on the open-segment limit.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/WriteContext.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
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

constexpr u32 kFbs = 61440;

// Reverts `container` (a copy of it) with the real Kestrune; returns the exit
// code and the bytes.
std::pair<int, std::string> Revert(const TestDir& dir, const std::string& container,
                                   const std::string& tag) {
  const std::string copy = Put(dir, tag + ".cmp", TestDir::ReadFile(container));
  const std::string target = Put(dir, tag + ".plain", "");
  const RunResult r = RevertThroughTransferFile(dir, copy, target, tag);
  return {r.exitCode, TestDir::ReadFile(target)};
}

FileHeaderStruct HeaderOf(const std::string& path) {
  const std::string bytes = TestDir::ReadFile(path);
  return StoredHeader(std::vector<u8>(bytes.begin(), bytes.end()));
}

// --- Round trips -----------------------------------------------------------

class CloseRoundTrip : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Builder, CloseRoundTrip,
                         ::testing::Values("--no-index", "--unclean", "--unclean --padding",
                                           "--no-index --log-size 64",
                                           "--unclean --log-size 64 --padding"),
                         [](const auto& info) {
                           std::string out;
                           for (const char* p = info.param; *p != 0; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) out += *p;
                           return out;
                         });

TEST_P(CloseRoundTrip, AClosedRecoveredContainerIsCleanAndRevertsToTheSameBytes) {
  TestDir dir;
  const std::string plain = MixedPlain(300000, 3);
  const std::string container = BuildWithBuilder(dir, "c.cmp", plain, GetParam());
  ASSERT_FALSE(container.empty());
  const auto original = Revert(dir, container, "original");
  ASSERT_EQ(original.first, 123);
  i64 recovered = -1;
  {
    TestLog log;
    OpenContainer c(container, TestStorage::Mode::Immediate);
    ASSERT_NE(c.file->segment, nullptr);
    ASSERT_EQ(c.file->segment->FileModified, 1u);
    recovered = c.file->m_FileSize;
    c.Close();
    EXPECT_EQ(Replies(c.server, "close"), std::vector<int>{1});
    for (const std::string& line : log.Numbered()) EXPECT_EQ(line.find("QVR-13"), 0u) << line;
  }
  ASSERT_EQ(recovered, static_cast<i64>(original.second.size()));
  const FileHeaderStruct header = HeaderOf(container);
  EXPECT_EQ(header.FileClosed(), 1);
  EXPECT_EQ(header.FileSize(), recovered);
  const Chain chain = ReadChain(container, true);
  EXPECT_EQ(chain.exitCode, 0);
  EXPECT_FALSE(chain.records.empty());
  {
    // A second open reads the index and recovers nothing.
    OpenContainer again(container, TestStorage::Mode::Immediate);
    auto* read = new TestRequest(&again.storage, &again.server, "");
    read->finst = again.finst;
    again.server.ReadFile(read, 0, 0, 1);
    ASSERT_NE(again.file->segment, nullptr);
    EXPECT_EQ(again.file->segment->IndexLoaded, 1u);
    EXPECT_EQ(again.file->segment->FileModified, 0u);
    EXPECT_EQ(again.file->m_FileSize, recovered);
  }
  const auto after = Revert(dir, container, "after");
  EXPECT_EQ(after.first, 123) << Log(dir);
  EXPECT_TRUE(after.second == original.second) << after.second.size();
}

// --- Faults that leave the container unclean --------------------------------

TEST(CloseFaults, AFailedStepLeavesTheContainerUncleanAndRevertable) {
  struct Row {
    const char* what;
    int failWrite;     // container writes of the close, from 0; -1 none
    bool busyContext;  // StartFlushIndex refuses
    bool closedConnection;
    int reply;   // the close's reply status
    u32 writes;  // container writes the close made
    // The failing write fails, or stores shortBytes and reports a success.
    TestStorage::Fault fault = TestStorage::Fault::Fail;
    u32 shortBytes = 0;
  };
  const std::vector<Row> rows = {
      {"flush fails", 0, false, false, 1, 1},
      {"flush refused", -1, true, false, 1, 0},
      {"header write fails", 2, false, false, 0, 3},
      {"closed connection", -1, false, true, 0, 0},
      {"header write stores 20 bytes and reports a success", 2, false, false, 0, 3,
       TestStorage::Fault::ShortSuccess, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDir dir;
    const std::string plain = MixedPlain(200000, 4);
    const std::string container = BuildWithBuilder(dir, "c.cmp", plain, "--no-index");
    ASSERT_FALSE(container.empty());
    const std::string before = TestDir::ReadFile(container);
    {
      TestLog log;
      OpenContainer c(container, TestStorage::Mode::Immediate);
      FileSegment* seg = c.file->segment;
      ASSERT_NE(seg, nullptr);
      const int writesBefore = c.storage.Calls(TestStorage::Op::Write);
      if (row.failWrite >= 0)
        c.storage.FaultNth(TestStorage::Op::Write, writesBefore + row.failWrite, row.fault,
                           row.shortBytes);
      if (row.busyContext) {
        seg->AllocWriteContext();
        seg->LogWriteContext->WriteBlockID = 0;
        seg->LogWriteContext->ActiveAccessCount = 2;
      }
      auto* close = new TestRequest(&c.storage, &c.server, "");
      close->finst = c.finst;
      close->SetClosed(row.closedConnection);
      c.server.CloseFile(close, 0);
      c.storage.RunAll();
      EXPECT_EQ(c.storage.Calls(TestStorage::Op::Write) - writesBefore,
                static_cast<int>(row.writes));
      EXPECT_EQ(Replies(c.server, "close"), std::vector<int>{row.reply});
      c.finst = nullptr;
      c.file = nullptr;
      if (row.failWrite == 2) {
        const std::vector<std::string> numbered = log.Numbered();
        ASSERT_FALSE(numbered.empty());
        EXPECT_EQ(numbered.back(),
                  "QVR-1016 (LOGFS) Error: CloseFile - header write failed, the container stays "
                  "unclean (FileSize=200000)");
      }
    }
    EXPECT_EQ(HeaderOf(container).FileClosed(), 0);
    if (row.writes == 0) {
      EXPECT_EQ(TestDir::ReadFile(container), before);
    }
    const auto r = Revert(dir, container, "after");
    EXPECT_EQ(r.first, 123) << Log(dir);
    EXPECT_TRUE(r.second == plain) << r.second.size();
  }
}

// --- The close's own cases --------------------------------------------------

// A cleanly closed container of `blocks` blocks without index, opened
// writable, whose segment the test marks changed: the close then writes its
// header (unless the container holds one block at most).
// The instance is closed through the server (Close), which ends it and its
// file once the kept storage close is delivered (Settle); until then the test
// looks at the segment and the file.
struct Closing {
  explicit Closing(u32 blocks = 3, u8 dv = 0, size_t diskSize = 0)
      : c(Image(blocks, dv, diskSize)) {
    c.file->FindSegment();
    seg = c.file->segment;
    seg->FileModified = 1;
    c.file->header.SetFileClosed(0);
    c.file->BlockCount = blocks;
    // The storage close is kept, so that the test sees the segment after its
    // close has ended and before the instance goes.
    c.storage.Defer(TestStorage::Op::Close);
  }
  static std::vector<u8> Image(u32 blocks, u8 dv, size_t diskSize) {
    FileHeaderStruct header = HeaderOnlyHeader(1000);
    header.SetDVInProgress(dv);
    std::vector<u8> bytes = Sector(header);
    bytes.resize(diskSize != 0 ? diskSize : 512 + static_cast<size_t>(blocks) * kFbs, 0);
    return bytes;
  }
  // Starts the instance's close through the server; the server owns the
  // request. The open is over afterwards.
  TestRequest* Close() {
    close = new TestRequest(&c.storage, &c.server, "");
    close->finst = c.finst;
    close->AddRef();  // kept for the test's looks after the close
    held = close;
    c.server.CloseFile(close, 0);
    return close;
  }
  void Settle() {
    c.storage.RunAll();
    c.finst = nullptr;
    c.file = nullptr;
  }
  ~Closing() {
    if (held != nullptr) held->Release();
  }
  OpenContainer c;
  FileSegment* seg = nullptr;
  TestRequest* close = nullptr;
  TestRequest* held = nullptr;
};

TEST(SegmentClose, TheOptimizeWishFollowsTheBlockCounts) {
  struct Row {
    const char* what;
    u32 blocks;
    u32 notIndexedFree;
    u32 logs;
    u32 unused;
    bool wish;
  };
  const std::vector<Row> rows = {
      {"two blocks never wish", 2, 5, 1, 10, false},
      {"more than the small-file count", 11, 0, 100, 0, true},
      {"two not-indexed free blocks", 10, 2, 100, 0, true},
      {"one not-indexed free block", 10, 1, 100, 0, false},
      {"many unused logs", 10, 0, 40, 10, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Closing f(row.blocks);
    for (u32 i = 0; i < row.notIndexedFree; ++i) f.seg->NotIndexedFreeBlockListInsert(100 + 2 * i);
    f.seg->LogCount = row.logs;
    f.seg->UnusedLog = row.unused;
    f.c.file->m_FileSize = 1000;
    // The header write is kept: the close waits in it, recorded or not.
    f.c.storage.Defer(TestStorage::Op::Write);
    f.Close();
    EXPECT_EQ(f.seg->CloseRequest, row.wish ? f.close : nullptr);
    ASSERT_EQ(f.c.storage.Pending(), 1u);
    f.c.storage.RunOne();
    EXPECT_EQ(f.seg->CloseRequest, nullptr);
    f.Settle();
    EXPECT_EQ(StoredHeader(f.c.storage.bytes).FileClosed(), 1);
    EXPECT_EQ(Replies(f.c.server, "close"), std::vector<int>{1});
  }
}

TEST(SegmentClose, ACloseDuringAFlushWaitsForItsEnd) {
  Closing f;
  TestRequest* writer = f.c.Writer(CFS_None);
  f.seg->AddIndexLog(writer, 0, 1000, 0, 0);
  f.c.storage.Defer(TestStorage::Op::Write);
  f.seg->FlushIndex(writer);
  ASSERT_EQ(f.seg->FlushIndexActive, 1u);
  // A close of the instance's own, as the server would hand it over; its end
  // ends the instance, and the server's reply releases the request.
  TestRequest* close = f.c.Writer(CFS_None, false);
  EXPECT_EQ(f.seg->CloseFile(close), 0);
  EXPECT_EQ(close->RefCount, 2u);
  ASSERT_EQ(f.seg->PendingFlushList.size(), 1u);
  EXPECT_EQ(f.seg->PendingFlushList.front(), close);
  f.c.storage.Defer(TestStorage::Op::Write, false);
  while (f.c.storage.Pending() != 0 && f.seg->FlushIndexActive == 1) f.c.storage.RunOne();
  // The flush has ended: the close went on and gave its reference back.
  EXPECT_TRUE(f.seg->PendingFlushList.empty());
  EXPECT_EQ(close->RefCount, 1u);
  EXPECT_EQ(f.seg->CloseRequest, nullptr);
  f.Settle();
  // Every request is gone but the test's writer.
  EXPECT_EQ(TestRequest::alive, 1);
  EXPECT_EQ(Replies(f.c.server, "close"), std::vector<int>{1});
  const FileHeaderStruct header = StoredHeader(f.c.storage.bytes);
  EXPECT_EQ(header.FileClosed(), 1);
  EXPECT_EQ(header.FirstIndexBlockID(), 3u);
}

TEST(SegmentClose, AOneBlockContainerIsClosedInMemoryOnly) {
  Closing f(1, 0, kFbs);
  f.c.file->m_FileSize = 700;
  const int writes = f.c.storage.Calls(TestStorage::Op::Write);
  f.Close();
  EXPECT_EQ(f.c.file->header.FileClosed(), 1);
  EXPECT_EQ(f.c.file->header.FileSize(), 700);
  f.Settle();
  EXPECT_EQ(f.c.storage.Calls(TestStorage::Op::Write), writes);
  EXPECT_EQ(StoredHeader(f.c.storage.bytes).FileSize(), 1000);  // as the image was built
}

TEST(SegmentClose, DVInProgressThreeIsWrittenAsZeroOnceNoTransparentBlockIsLeft) {
  for (const bool transparentLeft : {false, true}) {
    SCOPED_TRACE(transparentLeft ? "a transparent block left" : "none left");
    Closing f(3, 3);
    if (transparentLeft) f.seg->LogList.GetBlock(2).SetTransparent(1);
    f.Close();
    f.Settle();
    EXPECT_EQ(StoredHeader(f.c.storage.bytes).DVInProgress(), transparentLeft ? 3 : 0);
    EXPECT_EQ(StoredHeader(f.c.storage.bytes).FileClosed(), 1);
  }
}

// With FileID tracking on (and the further FileID switch at its default), the
// clean header goes out with a new FileID, in state 14.
TEST(SegmentClose, TheFileIDOnCloseWritesTheCleanHeaderWithANewFileID) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  gCfgParams.FileIDTracking = 1;
  Closing f;
  f.c.server.newFileIDs = true;
  f.Close();
  const std::vector<CountingInstance::Done> done = f.c.finst->Of(f.close);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].state, CFS_UpdateFileID_OnClose);
  EXPECT_EQ(done[0].succeed, 1);
  f.Settle();
  const FileHeaderStruct header = StoredHeader(f.c.storage.bytes);
  EXPECT_EQ(header.FileClosed(), 1);
  ASSERT_EQ(f.c.server.fileIDsGiven.size(), 1u);
  EXPECT_TRUE(header.FileID() == f.c.server.fileIDsGiven[0]);
  EXPECT_FALSE(header.FileID() == ContainerFileID());
}

TEST(SegmentClose, ASecondEntryWithAnotherRequestGoesOnAndClearsTheRecordedClose) {
  Closing f;
  TestRequest* first = f.c.Writer(CFS_None);
  f.seg->FileModified = 1;
  TestRequest* second = f.c.Writer(CFS_None, false);
  second->Operation = OP_Close;
  f.seg->CloseRequest = first;
  f.c.storage.Defer(TestStorage::Op::Write);
  f.seg->ProceedCloseFile(second);
  // The header write of the second one is under way; the recorded close stays.
  EXPECT_EQ(f.seg->CloseRequest, first);
  EXPECT_EQ(f.c.storage.Pending(), 1u);
  f.c.storage.RunOne();
  // Cleared at the end, whichever request recorded it.
  EXPECT_EQ(f.seg->CloseRequest, nullptr);
  f.Settle();
  EXPECT_EQ(Replies(f.c.server, "close"), std::vector<int>{1});
  EXPECT_EQ(StoredHeader(f.c.storage.bytes).FileClosed(), 1);
}

// --- The close on the open-segment limit -------------------------------------

// Opens `count` containers of one block each, cleanly closed with an index;
// a read gives each its segment.
struct Several {
  explicit Several(u32 count, const std::string& options = "") {
    const std::string plain = MixedPlain(100000, 7);
    for (u32 i = 0; i < count; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", 0xA0 + i);
      const std::string path = BuildWithBuilder(dir, "c" + std::to_string(i) + ".cmp", plain,
                                                options + " --file-id " + id);
      paths.push_back(path);
    }
  }
  OpenContainer& Open(u32 i) {
    opened.push_back(std::make_unique<OpenContainer>(paths[i], TestStorage::Mode::Immediate));
    OpenContainer& c = *opened.back();
    Read(c);
    return c;
  }
  static void Read(OpenContainer& c) {
    auto* read = new TestRequest(&c.storage, &c.server, "");
    read->finst = c.finst;
    c.server.ReadFile(read, 0, 0, 1);
  }
  TestDir dir;
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<OpenContainer>> opened;
};

TEST(CloseOnMaxOpen, TheOldestIdleModifiedSegmentIsClosedThroughItsOpeningRequest) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  gCfgParams.MaxOpenSegments = 1;
  Several s(2, "--unclean");
  OpenContainer& first = s.Open(0);
  ASSERT_NE(first.file->segment, nullptr);
  ASSERT_EQ(first.file->segment->FileModified, 1u);
  FileRequest* opening = first.finst->OpenRequest;
  const u64 released = gCounters.SegmentsReleasedOnLimit;
  s.Open(1);
  EXPECT_EQ(first.file->segment, nullptr);
  EXPECT_EQ(gCounters.SegmentsReleasedOnLimit, released + 1);
  EXPECT_EQ(first.finst->OpenRequest, opening);
  EXPECT_EQ(first.finst->InternalIO, 0);
  EXPECT_EQ(HeaderOf(s.paths[0]).FileClosed(), 1);
  EXPECT_EQ(ReadChain(s.paths[0], true).exitCode, 0);
  const auto r = Revert(s.dir, s.paths[0], "first");
  EXPECT_EQ(r.first, 123) << Log(s.dir);
  EXPECT_TRUE(r.second == MixedPlain(100000, 7)) << r.second.size();
}

TEST(CloseOnMaxOpen, AReadDuringTheHeaderWriteKeepsTheSegmentOpen) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  gCfgParams.MaxOpenSegments = 1;
  TestLog log;
  Several s(2);
  OpenContainer& first = s.Open(0);
  FileSegment* seg = first.file->segment;
  ASSERT_NE(seg, nullptr);
  // Marked changed by the test: the close on the limit writes its header.
  seg->FileModified = 1;
  first.file->header.SetFileClosed(0);
  seg->AllocWriteContext();
  seg->LogWriteContext->ActiveAccessCount = 0;
  first.storage.Defer(TestStorage::Op::Write);
  s.Open(1);
  ASSERT_EQ(first.storage.Pending(), 1u);
  EXPECT_EQ(seg->ClosedOnMaxOpen, 1u);
  Several::Read(first);
  EXPECT_EQ(seg->AccessMark, 1u);
  first.storage.RunAll();
  EXPECT_EQ(first.file->segment, seg);
  EXPECT_EQ(seg->ClosedOnMaxOpen, 0u);
  EXPECT_EQ(seg->FileModified, 0u);
  EXPECT_EQ(HeaderOf(s.paths[0]).FileClosed(), 1);
  const std::vector<std::string> numbered = log.Numbered();
  ASSERT_FALSE(numbered.empty());
  EXPECT_EQ(numbered.back(),
            "QVR-1015 (LOGFS) Error: ClosedOnMaxOpen canceled WriteBlockID=4294967295");
}

TEST(CloseOnMaxOpen, AModifiedSegmentOfReadOnlyInstancesIsReleasedWithoutWriting) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  gCfgParams.MaxOpenSegments = 1;
  Several s(2);
  OpenContainer& first = s.Open(0);
  ASSERT_NE(first.file->segment, nullptr);
  first.file->segment->FileModified = 1;
  // The instance counts as read-only from here on.
  first.finst->ReadOnly = true;
  --first.file->OpenCountWrite;
  const int writes = first.storage.Calls(TestStorage::Op::Write);
  s.Open(1);
  EXPECT_EQ(first.file->segment, nullptr);
  EXPECT_EQ(first.storage.Calls(TestStorage::Op::Write), writes);
}

}  // namespace
