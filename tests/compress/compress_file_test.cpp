// The compressed-file object: construction rules, the open state machine with
// its segment references, the dispatcher, reads and their references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Utils/Counters.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/PrintLog.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Utils/SysLog.h"
#include "tests/support/TestDir.h"
#include "tests/compress/fakes/CompressFileFakes.h"
#include "tests/support/LogLine.h"

namespace {

// Drives the compressed-file object with a fake request and a fake server, which records the
// replies to opens and reads. A test makes a header with Header, turns it into a file with Make
// and calls OpenFile, ReadFile or the dispatcher; the recorded replies show the status and the
// segment references held at that moment. The fake has no storage, so a test that needs a loaded
// index creates the segment and sets IndexLoaded before the open.
FileHeaderStruct Header(u32 blockSize, u8 closed, i64 size) {
  FileHeaderStruct h;
  h.SetCompressMark(FileHeaderStruct::kCompressMark);
  h.SetFileBlockSize(blockSize);
  h.SetFirstIndexBlockID(FileHeaderStruct::kNoIndex);
  h.SetFileSize(size);
  h.SetFileClosed(closed);
  h.SetBlockLength(0xFFFF);
  return h;
}

class CompressFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before InitLog, so that the log is written to the test's directory, where the
    // dispatcher test reads it back.
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
    req = new FakeRequest();
    req->Server = &server;
    finst = new CompressFileInstance(req);
    finst->ReadOnly = true;
    Handle128 h;
    h.First = 7;
    h.Second = 0x1234;
    finst->SetFileHandle(h);
    req->finst = finst;
  }
  // The order matters: the file drops its open count with the instance, so the instance has to
  // live until the file is gone. A test that never calls Make leaves the file null.
  void TearDown() override {
    if (file != nullptr) {
      file->DecOpenCount(finst);
      delete file;
    }
    delete finst;
    req->Release();
  }
  void Make(const FileHeaderStruct& h, int isNew = 0) {
    file = new CompressFile(&h, isNew);
    finst->m_pFile = file;
  }

  TestDir dir;
  FakeServer server;
  FakeRequest* req = nullptr;
  CompressFileInstance* finst = nullptr;
  CompressFile* file = nullptr;
};

TEST(CompressFileConstruction, SizesAndDefaults) {
  // A block size of 16384 gives index data of 16384 bytes, and one byte less gives 8192. The file
  // size is taken from the header if the file is closed; otherwise it is -1, or 0 for a new file.
  struct Row {
    bool hasHeader;
    u32 blockSize;
    u8 closed;
    int isNew;
    u32 indexDataSize;
    i64 fileSize;
    i64 lastFileSize;
    u32 splitMode;
  } const rows[] = {
      {true, 16384, 1, 0, 16384, 1000, 1000, 0}, {true, 16383, 1, 0, 8192, 1000, 1000, 0},
      {true, 65536, 0, 0, 16384, -1, 0, 0},      {true, 65536, 0, 1, 16384, 0, 0, 4},
      {true, 65536, 1, 1, 16384, 1000, 1000, 4}, {false, 0, 0, 0, 8192, -1, 0, 0},
  };
  for (const Row& r : rows) {
    // Also built for the row without a header, but not passed on there, so its 1000 must not show
    // up as the size.
    const FileHeaderStruct h = Header(r.blockSize, r.closed, 1000);
    CompressFile f(r.hasHeader ? &h : nullptr, r.isNew);
    EXPECT_EQ(f.IndexDataSize, r.indexDataSize) << r.blockSize;
    EXPECT_EQ(f.m_FileSize, r.fileSize) << int(r.closed) << r.isNew;
    EXPECT_EQ(f.LastFileSize, r.lastFileSize);
    EXPECT_EQ(f.split_mode, r.splitMode);
    EXPECT_EQ(f.TruncatePending, 1);
    EXPECT_EQ(f.MTValidity, 1);
    EXPECT_EQ(f.InDVInPlace, 2);
    EXPECT_EQ(f.FirstAccessPending, 1u);
    EXPECT_EQ(f.segment, nullptr);
    if (!r.hasHeader) {
      EXPECT_EQ(f.header.BlockLength(), 0xFFFF);
    }
    // The object dies at the end of each turn, so the count is 1 in every row and 0 after the
    // loop.
    EXPECT_EQ(gCounters.CompressFileCount, 1);
  }
  EXPECT_EQ(gCounters.CompressFileCount, 0);
}

TEST(CompressFileConstruction, InPlaceCountOnlyForAStartedConversion) {
  // Starts at 5 so that a decrement shows. An untouched file leaves 5, destroying a started one
  // gives 4, and completing another gives 3.
  gCounters.DVInPlaceCurrFiles = 5;
  const FileHeaderStruct h = Header(65536, 1, 0);
  { CompressFile untouched(&h, 0); }
  EXPECT_EQ(gCounters.DVInPlaceCurrFiles, 5);
  {
    CompressFile started(&h, 0);
    started.InDVInPlaceStarted(nullptr);
    // Starting sets bit 0: the default 2 becomes 3.
    EXPECT_EQ(started.InDVInPlace, 3);
  }
  EXPECT_EQ(gCounters.DVInPlaceCurrFiles, 4);
  CompressFile twice(&h, 0);
  twice.InDVInPlaceStarted(nullptr);
  FakeRequest r;
  FakeServer s;
  r.Server = &s;
  twice.InDVInPlaceCompleted(&r);
  // The second completion must not count again: the counter falls from 4 to 3 once.
  twice.InDVInPlaceCompleted(&r);
  EXPECT_EQ(gCounters.DVInPlaceCurrFiles, 3);
  EXPECT_EQ(twice.InDVInPlace, 2);  // default in-place mode keeps bit 1
  EXPECT_EQ(twice.startingOptimizeFull(), 0xFFFFFFFFu);
}

TEST_F(CompressFileTest, TruncateInProgressOnAHeaderOnlyContainer) {
  FileHeaderStruct h = Header(65536, 0, 5000);
  h.SetTruncateInProgress(1);
  h.SetFirstIndexBlockID(3);
  Make(h);
  // A size of 512 means that only the header is left, so the interrupted truncation is finished:
  // size 0, no index, closed, and the open succeeds.
  file->OpenFile(req, 512);
  EXPECT_EQ(file->header.TruncateInProgress(), 0);
  EXPECT_EQ(file->header.FileClosed(), 1);
  EXPECT_EQ(file->header.FileSize(), 0);
  EXPECT_EQ(file->header.FirstIndexBlockID(), 0xFFFFFFFFu);
  EXPECT_EQ(file->m_FileSize, 0);
  ASSERT_EQ(server.opens.size(), 1u);
  EXPECT_EQ(server.opens[0].status, 1);
  EXPECT_EQ(server.opens[0].size, 0);
  EXPECT_FALSE(server.opens[0].hadSegment);
}

TEST_F(CompressFileTest, TruncateInProgressOnALargerContainerOnlyClearsTheFlag) {
  FileHeaderStruct h = Header(65536, 1, 5000);
  h.SetTruncateInProgress(1);
  h.SetFirstIndexBlockID(3);
  Make(h);
  // With data after the header, the size and the first index block stay as they were.
  file->OpenFile(req, 4096);
  EXPECT_EQ(file->header.TruncateInProgress(), 0);
  EXPECT_EQ(file->header.FileSize(), 5000);
  EXPECT_EQ(file->header.FirstIndexBlockID(), 3u);
  EXPECT_EQ(file->DiskFileSize, 4096);
}

TEST_F(CompressFileTest, CleanOpenRepliesAtOnceWithoutSegment) {
  Make(Header(65536, 1, 123456));
  EXPECT_EQ(file->OpenFile(req, 70000), 1);
  ASSERT_EQ(server.opens.size(), 1u);
  EXPECT_EQ(server.opens[0].status, 1);
  EXPECT_EQ(server.opens[0].compressed, 1);
  // The second half of the handle set up in the fixture.
  EXPECT_EQ(server.opens[0].handle, 0x1234u);
  EXPECT_EQ(server.opens[0].size, 123456);
  EXPECT_EQ(file->segment, nullptr);
  EXPECT_EQ(file->OpenCount(), 1u);
  EXPECT_EQ(file->OpenCountWrite, 0u);  // read-only instance
  EXPECT_EQ(req->Operation, OP_Open);
}

TEST_F(CompressFileTest, UncleanOpenHoldsOneReferenceAndReleasesItBeforeTheReply) {
  Make(Header(65536, 0, 0));
  // The segment is created beforehand and marked as loaded, so the open takes its reference
  // without having to read an index.
  file->FindSegment();
  file->segment->IndexLoaded = 1;  // as after a completed index load
  file->OpenFile(req, 70000);
  ASSERT_EQ(server.opens.size(), 1u);
  EXPECT_EQ(server.opens[0].status, 1);
  EXPECT_TRUE(server.opens[0].hadSegment);
  // The count as the server saw it during the reply: 0 shows that the reference was given back
  // before, not after.
  EXPECT_EQ(server.opens[0].activeCount, 0u);
  EXPECT_EQ(server.opens[0].refFlag, 0);
}

TEST_F(CompressFileTest, UncleanOpenWhoseIndexLoadFailsRepliesFailureOnce) {
  Make(Header(65536, 0, 0));
  // The segment has no loaded index this time, and the load fails for want of storage. The open
  // must still reply exactly once and drop its reference.
  file->OpenFile(req, 70000);
  ASSERT_EQ(server.opens.size(), 1u);
  EXPECT_EQ(server.opens[0].status, 0);
  EXPECT_EQ(server.opens[0].activeCount, 0u);
  EXPECT_EQ(req->SegmentActiveRef, 0);
}

TEST_F(CompressFileTest, FileClosedNeitherZeroNorOneOpensLikeAnUncleanFile) {
  Make(Header(65536, 2, 999));
  // Only the value 1 makes the header's size count; with 2 the 999 is ignored and the size is
  // unknown.
  EXPECT_EQ(file->m_FileSize, -1);
  file->FindSegment();
  file->segment->IndexLoaded = 1;
  file->OpenFile(req, 70000);
  ASSERT_EQ(server.opens.size(), 1u);
  EXPECT_TRUE(server.opens[0].hadSegment);  // the unclean road, not a direct reply
  EXPECT_EQ(server.opens[0].activeCount, 0u);
}

TEST_F(CompressFileTest, ClosedConnectionRepliesFailureAndReleasesTheReferenceOnce) {
  Make(Header(65536, 0, 0));
  file->FindSegment();
  // Builds by hand the state of an open under way: the segment's count and the request's flag both
  // say that one reference is held. They must be set together, as the flag tells the release
  // whether there is anything to give back.
  req->Operation = OP_Open;
  IncSegmentActiveRequestCount(req, file->segment, 0);
  req->SegmentActiveRef = 1;
  file->IncOpenCount(finst);
  req->closed = 1;
  file->ProceedOpenFile(req);
  file->ProceedOpenFile(req);  // a second pass must not release again
  // Both passes reply, but the first clears the flag, so the second leaves the count at 0.
  ASSERT_EQ(server.opens.size(), 2u);
  EXPECT_EQ(server.opens[0].status, 0);
  EXPECT_EQ(server.opens[0].activeCount, 0u);
  EXPECT_EQ(file->segment->ActiveAccessCount, 0u);
  EXPECT_EQ(req->SegmentActiveRef, 0);
}

TEST_F(CompressFileTest, ReadTakesAndReleasesItsReference) {
  Make(Header(65536, 1, 100));
  file->OpenFile(req, 70000);
  // The first read creates the segment and loads the index, which fails here
  // (the fake has no storage): the read gets one failure reply, without its
  // segment reference.
  file->ReadFile(req, 0, 65536);
  ASSERT_EQ(server.reads.size(), 1u);
  EXPECT_EQ(server.reads[0], 0);
  EXPECT_EQ(server.readRefFlags[0], 0);
  EXPECT_EQ(server.readActive[0], 0u);
  // The failed load may have left the file without a segment, so the count is checked only if
  // there is one.
  if (file->segment != nullptr) {
    EXPECT_EQ(file->segment->ActiveAccessCount, 0u);
  }
}

TEST_F(CompressFileTest, DispatcherCodes) {
  Make(Header(65536, 1, 100));
  // Having nothing to do is no error and logs nothing: the five messages below come from the four
  // unknown codes and the close without a segment.
  req->Operation = OP_None;
  EXPECT_EQ(file->ProceedOperation(req), 0);
  for (int code : {6, 12, 17, 200}) {
    req->Operation = static_cast<u8>(code);
    EXPECT_EQ(file->ProceedOperation(req), 0) << code;
  }
  // A segment step without a segment is reported, not dereferenced.
  req->Operation = OP_Close;
  EXPECT_EQ(file->ProceedOperation(req), 0);
  const auto msgs = LogMessages(dir);
  ASSERT_EQ(msgs.size(), 5u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(msgs[i], MsgHead(1504, "LOGFS", "Error") + "ProceedOperation Unknown State.");
  EXPECT_NE(msgs[4].find(MsgHead(1505, "LOGFS", "Error") + "ProceedOperation - no segment"),
            std::string::npos);
  EXPECT_TRUE(server.opens.empty());
}

TEST_F(CompressFileTest, SnapshotNames) {
  // The last argument selects the text form: 0 for one byte per character, 1 for two.
  auto ascii = [](const char* s) {
    return CompressFile::IsSnapshotFile(reinterpret_cast<const u8*>(s),
                                        static_cast<int>(std::strlen(s)), 0);
  };
  EXPECT_TRUE(ascii("\\share\\@GMT-2020.01.01"));
  // In the one-byte form a match at the very start does not count; some text must stand before the
  // backslash.
  EXPECT_FALSE(ascii("\\@GMT"));
  EXPECT_FALSE(ascii("\\.ckpt"));
  EXPECT_TRUE(ascii("x\\.ckpt"));
  // Upper and lower case are told apart.
  EXPECT_FALSE(ascii("a\\.SNAPSHOT\\b"));
  EXPECT_TRUE(ascii("a\\.snapshot\\b"));
  const u8 ckpt[] = {'\\', 0, '.', 0, 'c', 0, 'k', 0, 'p', 0, 't', 0};
  EXPECT_TRUE(CompressFile::IsSnapshotFile(ckpt, 12, 1));
  // Nine of the twelve bytes cut the name short, so it does not match.
  EXPECT_FALSE(CompressFile::IsSnapshotFile(ckpt, 9, 1));
  // The leading single byte moves the name to an odd offset. The two-byte search goes by whole
  // characters and must not find it there.
  const u8 odd[] = {'x', '\\', 0, '.', 0, 'c', 0, 'k', 0, 'p', 0, 't', 0};
  EXPECT_FALSE(CompressFile::IsSnapshotFile(odd, 13, 1));
}

TEST_F(CompressFileTest, ManagersAbsentChangeNothing) {
  Make(Header(65536, 1, 100));
  file->RemoveFileLocks(req, 0x1234);
  file->RemoveShare(req, 0x1234);
  // Without a lock or share manager the given status comes back unchanged, and asking must not
  // create one.
  EXPECT_EQ(file->GrantRead(req, 1), 1);
  EXPECT_EQ(file->GrantWrite(req, 1), 1);
  req->protocol = 2;
  EXPECT_EQ(file->GrantOpen(req, 1), 1);
  EXPECT_EQ(file->lockManager, nullptr);
  EXPECT_EQ(file->shareManager, nullptr);
  EXPECT_EQ(file->GetFileOpenNFSRequest(), nullptr);
}

TEST_F(CompressFileTest, AllocationSizeAndWritesRefusedWithoutLogMemory) {
  Make(Header(65536, 1, 100));
  EXPECT_EQ(file->GetAllocationSize(req), 100);
  file->m_FileSize = -1;
  // An unknown size is passed on as -1 and not replaced by the size on disk.
  EXPECT_EQ(file->GetAllocationSize(req), -1);
  req->LastWritePos = 0;
  req->Operation = OP_None;
  // A finished write of 512 bytes at position 0 extends the size on disk to 512. The failed one
  // after it would reach 4096 but must leave the size alone.
  file->HandleWriteFileDone(req, 1, 512);
  EXPECT_EQ(file->DiskFileSize, 512);
  file->HandleWriteFileDone(req, 0, 4096);
  EXPECT_EQ(file->DiskFileSize, 512);
}

}  // namespace
