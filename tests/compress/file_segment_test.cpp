// File segment: construction, reset, destruction, the operation check, the
// out-of-order list, the print operations and the inert optimizer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Compress/File/CompressFile.h"
#include "Utils/Counters.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/Optimize.h"
#include "Compress/Segment/OptimizePartialHelper.h"
#include "Utils/RevertInfo.h"
#include "Compress/Segment/SecondaryIndexData.h"
#include "Compress/Request/WriteContext.h"
#include "tests/compress/segment_fixture.h"

namespace {

// Builds a heap entry for a segment's secondaryIndexDataList. The segment takes it over: a reset
// empties the list and the segment's destruction must free it, so the caller never deletes it. The
// buffer and both block sets are filled so that a forgotten piece shows up as a leak.
SecondaryIndexData* NewSecondary(u32 bytes) {
  auto* data = new SecondaryIndexData();
  data->IndexData = new u8[bytes];
  data->IndexDataPos = 16;
  data->FlushNotIndexedBlocks.insert(3);
  data->NotIndexedFreeBlockList.Insert(4);
  return data;
}

}  // namespace

// The constructor takes a null file here. Both rounds expect the same values for everything except
// IndexLoaded and LastWriteBlockLoaded, so those two are what the flag decides among the checked
// fields.
TEST(FileSegmentTest, NewFileFlagSetsIndexLoadedAndLastBlockLoaded) {
  struct Case {
    int newFile;
    u32 loaded;
  } cases[] = {{1, 1}, {0, 0}};
  for (const Case& c : cases) {
    FileSegment segment(nullptr, c.newFile);
    EXPECT_EQ(segment.IndexLoaded, c.loaded) << c.newFile;
    EXPECT_EQ(segment.LastWriteBlockLoaded, c.loaded) << c.newFile;
    EXPECT_EQ(segment.LoadLastWriteBlockActive, 0u);
    EXPECT_EQ(segment.LoadLastWriteBlockFailed, 0u);
    EXPECT_EQ(segment.LoadBlockFileState, LBFS_None);
    EXPECT_EQ(segment.m_LastWriteBlockCRC, 0xFFFFFFFFu);
    EXPECT_EQ(segment.FirstTransparentBlockID, 0xFFFFFFFFu);
    EXPECT_EQ(segment.LastWriteBlockID, 0xFFFFFFFFu);
    EXPECT_EQ(segment.indexThrInd, -1);
    EXPECT_EQ(segment.LogWriteContext, nullptr);
  }
}

TEST(FileSegmentTest, ConstructionCountsAndClearsTheFilesBlocks) {
  CompressFile* file = NewTestFile();
  // The file starts with 17 blocks and a non-empty free list, so the zero and the empty list
  // checked below can come only from the segment's constructor.
  file->BlockCount = 17;
  file->FreeBlockList.InsertRange(2, 9);
  const u32 before = SegmentCount;
  const u64 created = gCounters.SegmentsCreated;
  auto* segment = new FileSegment(file, 0);
  EXPECT_EQ(SegmentCount, before + 1);
  EXPECT_EQ(gCounters.SegmentsCreated, created + 1);
  EXPECT_EQ(file->BlockCount, 0u);
  EXPECT_TRUE(file->FreeBlockList.Empty());
  EXPECT_EQ(segment->file, file);
  EXPECT_EQ(segment->LastAccessExist, 0u);  // a new segment is not idle-listed
  // The segment goes before the file because it still holds a pointer to it. SegmentCount counts
  // live segments, so it is back at its old value after this.
  delete segment;
  EXPECT_EQ(SegmentCount, before);
  delete file;
}

TEST(FileSegmentTest, ResetKeepsParkedRequestsAndFreesIndexBuffers) {
  FileSegment segment(nullptr, 0);
  // The request starts with one reference, the test's own. push_front_addref takes a second, while
  // the two push_back calls take none, so it sits in three lists with a count of 2.
  auto* parked = new SegmentTestRequest();
  segment.PendingFlushList.push_front_addref(parked);
  segment.PendingReadIndexList.push_back(parked);
  segment.PendingWriteList.push_back(parked);
  segment.ActiveWrites.insert({100, LogIndexStruct{50, 50}});
  segment.IndexData = new u8[8192];
  segment.IndexDataPos = 64;
  segment.secondaryIndexDataList.push_back(NewSecondary(8192));
  // A null entry between two real ones: the reset has to step over it and still free the entry
  // behind it.
  segment.secondaryIndexDataList.push_back(nullptr);
  segment.secondaryIndexDataList.push_back(NewSecondary(8192));
  segment.bStopOptimizeOnError = 1;
  segment.IndexLoaded = 1;
  segment.RewriteBucketBlocks.insert(7);
  segment.IndexBlocks.insert(3);
  segment.NotIndexedFreeBlockList.Insert(12);
  segment.RecoveryEmptyBlockList.push_back(9);
  segment.RecoveryEmptyBlockCount = 1;
  segment.AllocatedDataBlocksList.AddAllocatedBlock(5);
  segment.FlushNotIndexedBlocks.insert(5);
  segment.LogList.GetBlock(1);
  segment.LogList.AddLog(0, 100, 1, 0);
  // From here on the fields get values that differ from a fresh segment's, so that a kept field
  // can be told from a cleared one after the reset.
  segment.LastWriteBlockLoaded = 1;
  segment.TruncateState = 3;
  segment.SendWriteSequence = 9;
  segment.FileModified = 1;

  segment.ResetCompressFile();

  // Requests waiting in the lists and writes under way survive the reset; only what was loaded or
  // derived from the file's index and logs is dropped.
  EXPECT_EQ(segment.PendingFlushList.size(), 1u);
  EXPECT_EQ(segment.PendingReadIndexList.size(), 1u);
  EXPECT_EQ(segment.PendingWriteList.size(), 1u);
  EXPECT_EQ(segment.ActiveWrites.size(), 1u);
  EXPECT_EQ(segment.IndexData, nullptr);
  EXPECT_EQ(segment.IndexDataPos, 0u);
  EXPECT_TRUE(segment.secondaryIndexDataList.empty());
  EXPECT_EQ(segment.bStopOptimizeOnError, 0u);
  EXPECT_EQ(segment.IndexLoaded, 0u);
  EXPECT_TRUE(segment.RewriteBucketBlocks.empty());
  EXPECT_TRUE(segment.IndexBlocks.empty());
  EXPECT_TRUE(segment.NotIndexedFreeBlockList.Empty());
  EXPECT_TRUE(segment.RecoveryEmptyBlockList.empty());
  EXPECT_EQ(segment.RecoveryEmptyBlockCount, 0u);
  EXPECT_TRUE(segment.AllocatedDataBlocksList.Empty());
  EXPECT_EQ(segment.LogList.GetLogCount(), 0u);
  // Kept across the reset.
  EXPECT_EQ(segment.FlushNotIndexedBlocks.size(), 1u);
  EXPECT_EQ(segment.LastWriteBlockLoaded, 1u);
  EXPECT_EQ(segment.TruncateState, 3u);
  // These two do go back to zero: the sequence from 9 and the modified flag from 1.
  EXPECT_EQ(segment.SendWriteSequence, 0u);
  EXPECT_EQ(segment.FileModified, 0u);

  // The parking list holds one reference; the test gives both back.
  segment.PendingFlushList.clear();
  segment.PendingReadIndexList.clear();
  segment.PendingWriteList.clear();
  // Clearing the lists gave no reference back, so the count is still 2: this Release returns 1 and
  // the next one destroys the request.
  EXPECT_EQ(parked->Release(), 1u);
  parked->Release();
}

// Everything the segment owns goes with it (the sanitizer build checks leaks).
TEST(FileSegmentTest, DestructionFreesOwnedState) {
  auto* segment = new FileSegment(nullptr, 1);
  segment->IndexData = new u8[16384];
  segment->secondaryIndexDataList.push_back(NewSecondary(16384));
  segment->OptimizePartialHelper =
      new OptimizePartialHelper(&segment->LogList, &segment->ActiveWrites, "partial");
  // One entry in the range map, so that the helper has contents of its own to free along with
  // itself.
  segment->OptimizePartialHelper->_rangeMap[{0, 10}].BlockID = 1;
  segment->IndexRewrite = new FileSegment::IndexRewriteState();
  segment->IndexRewrite->Blocks.insert(1);
  segment->AllocWriteContext();
  ASSERT_NE(segment->LogWriteContext, nullptr);
  // An absolute count, not a difference: it holds only if no other write context is alive when
  // this test runs.
  EXPECT_EQ(WriteContextCount, 1u);
  segment->LogList.GetBlock(2);
  segment->LogList.AddLog(0, 10, 2, 0);
  delete segment;
  EXPECT_EQ(WriteContextCount, 0u);
}

// Each of the four conditions is enough alone to refuse the operation, and all four together
// refuse it too. Two of them live in the file, so this segment needs a real one.
TEST(FileSegmentTest, IsProceedOperationValidTable) {
  CompressFile* file = NewTestFile();
  auto* segment = new FileSegment(file, 0);
  SegmentTestRequest request;
  struct Case {
    int closed;
    u32 stop;
    u32 swap;
    int closedOnError;
    bool valid;
  } cases[] = {
      {0, 0, 0, 0, true},  {1, 0, 0, 0, false}, {0, 1, 0, 0, false},
      {0, 0, 1, 0, false}, {0, 0, 0, 1, false}, {1, 1, 1, 1, false},
  };
  for (const Case& c : cases) {
    // All four inputs are set anew in each round, so no case inherits a flag from the one before.
    // On a failure the message shows them as digits, such as 0100 for the stop flag alone.
    request.closed = c.closed;
    segment->bStopOptimizeOnError = c.stop;
    file->SwapDetected = c.swap;
    file->ClosedOnError = c.closedOnError;
    EXPECT_EQ(segment->IsProceedOperationValid(&request), c.valid)
        << c.closed << c.stop << c.swap << c.closedOnError;
  }
  delete segment;
  delete file;
}

TEST(FileSegmentTest, ProcessOutOfOrderRequests) {
  FileSegment segment(nullptr, 0);
  segment.processOutOfOrderRequests(nullptr);  // empty: nothing
  SegmentTestRequest r3, r4, r5;
  segment.OutOfOrderRequests[3] = &r3;
  segment.OutOfOrderRequests[5] = &r5;
  // With 3 and 5 parked and 4 expected, nothing matches, so both stay: neither a lower nor a
  // higher number is taken in its place.
  segment.ExpectedWriteSequence = 4;
  segment.processOutOfOrderRequests(nullptr);
  EXPECT_EQ(segment.OutOfOrderRequests.size(), 2u);
  segment.OutOfOrderRequests[4] = &r4;
  // Preset to success, so that the call marking the request as failed would be visible below.
  r4.IOSucceed = 1;
  segment.processOutOfOrderRequests(nullptr);
  EXPECT_EQ(segment.OutOfOrderRequests.size(), 2u);
  EXPECT_EQ(segment.OutOfOrderRequests.count(4), 0u);
  // Request 4 was taken out, but the call itself does not advance the expected number. That is why
  // 5 stays parked even though it comes next.
  EXPECT_EQ(segment.ExpectedWriteSequence, 4u);
  EXPECT_EQ(r4.IOSucceed, 1);  // no instance, no write error
}

TEST(FileSegmentTest, SendWriteSequenceNeverHandsOutFFFF) {
  FileSegment segment(nullptr, 0);
  FileSegment::OperationSetSendWriteSequence stamp(&segment);
  SegmentTestRequest request;
  // The loop uses up 0 to 0xFFFE, which is 65535 stamps. The next number would be 0xFFFF, the
  // value a new RevertRequest carries before it is stamped, so the sequence wraps to 0 instead.
  for (u32 i = 0; i < 0xFFFF; ++i) {
    stamp(&request);
    // An assertion that ends the test, since one wrong number would otherwise fail every later
    // round as well.
    ASSERT_EQ(request.WriteSequence, i);
  }
  stamp(&request);
  EXPECT_EQ(request.WriteSequence, 0u);
}

TEST(FileSegmentTest, PrintPartialBlockMapToScreen) {
  FileSegment segment(nullptr, 0);
  _revert_info info{};
  info.ReportStream = nullptr;
  segment.PrintPartialBlockMapToScreen(info);  // nothing, no crash

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  info.ReportStream = out;
  segment.PrintPartialBlockMapToScreen(info);
  // The same stream is written and then read; C requires a reposition between the two, and the
  // read has to start at the beginning.
  std::rewind(out);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  // fgets keeps the line end, so the expected text includes it. The size is 0 because a new
  // segment has no partial blocks.
  EXPECT_STREQ(line, "\t\tMapName=PartialFreeLogBlockMap Size=0\n");
  std::fclose(out);
}

// The optimizer's switch starts on, which only its readers' test for non-zero
// shows: a written container's close then goes through its segment
// (CloseRoundTrip.AClosedRecoveredContainerIsCleanAndRevertsToTheSameBytes).
// The entry points of the inert optimizer answer "nothing to do". Guarded
// elsewhere: the next partial block (HelperTest.EmptyCachedBlockOnTheConstantFinderEndsTheCall,
// OptimizerTest.PartialHelperBlockStack) and no index optimize
// (IndexChainRewrite.StateZeroRefuses); no other test notices a change of the
// answers below.
TEST(OptimizerTest, EntryPointsAnswerConstants) {
  FileSegment segment(nullptr, 0);
  SegmentTestRequest request;
  EXPECT_EQ(segment.popOptimizeCompleteCandidate(), 0xFFFFFFFFu);
  // The pushed 3 is not stored: the pop after it gives the same answer as the one before.
  segment.pushOptimizeCompleteCandidate(3);
  EXPECT_EQ(segment.popOptimizeCompleteCandidate(), 0xFFFFFFFFu);
  EXPECT_EQ(segment.ProceedOptimizePartialBlock(&request), 0);
  EXPECT_EQ(segment.ProceedOptimizeFullBlock(&request), 0);
  EXPECT_EQ(segment.FindLastCompleteBlockToOptimize(7), 0u);
  EXPECT_EQ(segment.OptimizeRequired(&request), 0);
  EXPECT_EQ(segment.OptimizeStop(), 0);
  EXPECT_EQ(segment.IsPendingOptimize(&request), 0);
  EXPECT_EQ(segment.ProceedOptimizeFile(&request), 0);
  // These three return nothing, so the checks after them look at side effects: no optimize run was
  // started, and the request's count is still 1, so no reference was kept.
  segment.OptimizeFile(&request);
  segment.ResumePendingOptimize(&request);
  segment.FlushIndexFromOptimize(&request);
  EXPECT_EQ(segment.OptimizeActive, 0u);
  EXPECT_EQ(request.RefCount, 1u);
  SetFileOptimizationMode(0);
  EXPECT_EQ(FileOptimizationMode, 0u);
}

TEST(OptimizerTest, PartialHelperBlockStack) {
  FileSegment segment(nullptr, 0);
  // The helper is given pointers into the segment, so it is declared after the segment and
  // destroyed before it.
  OptimizePartialHelper helper(&segment.LogList, &segment.ActiveWrites, "partial");
  helper._currentBlockID = 11;
  // A picked log belongs to the block being worked on, so a push has to drop it. Without this
  // entry the empty check below would prove nothing.
  helper._pickedLogs.push_back(LogIndexStruct{0, 1});
  helper.pushCurrentBlockID(5);
  EXPECT_EQ(helper._currentBlockID, 5u);
  EXPECT_TRUE(helper._pickedLogs.empty());
  // The pop returns the block being left, 5, and makes the saved 11 current again.
  EXPECT_EQ(helper.popCurrentBlockID(), 5u);
  EXPECT_EQ(helper._currentBlockID, 11u);
  // An unmatched pop changes nothing.
  EXPECT_EQ(helper.popCurrentBlockID(), 11u);
  EXPECT_EQ(helper._currentBlockID, 11u);
  // The segment's finder answers block 0 for ever; an empty block 0 ends the
  // call with nothing handed out.
  std::list<LogIndexStruct> out;
  helper.getLogsToOptimize(&segment, out);
  EXPECT_TRUE(out.empty());
  // The current block moved from 11 to the finder's 0, which shows that the finder was asked.
  EXPECT_EQ(helper._currentBlockID, 0u);
}
