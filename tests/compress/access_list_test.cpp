// Access lists of idle segments and write contexts: counting, the limits, the
// out-of-step repair and the write-context lifecycle.
#include <gtest/gtest.h>

#include <vector>

#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Utils/Counters.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/File/SegmentAccessLists.h"
#include "Compress/Request/WriteContext.h"
#include "tests/compress/segment_fixture.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

// Files with one segment each, owned by the fixture.
class AccessListTest : public ::testing::Test {
 protected:
  FileSegment* AddSegment() {
    CompressFile* file = NewTestFile();
    files.push_back(file);
    file->FindSegment();
    return file->segment;
  }
  void TearDown() override {
    for (CompressFile* file : files) delete file;
  }
  bool Alive(FileSegment* segment) const {
    for (CompressFile* file : files)
      if (file->segment == segment) return true;
    return false;
  }
  std::vector<CompressFile*> files;
  // The limit cases lower the engine's limits.
  EngineSettingsScope m_Settings;
};

}  // namespace

TEST_F(AccessListTest, CountingMovesSegmentsOnAndOffTheList) {
  FileSegment* s = AddSegment();
  EXPECT_EQ(GetSegmentAccessListSize(), 0u);
  IncSegmentActiveRequestCount(nullptr, s, 0);
  IncSegmentActiveRequestCount(nullptr, s, 0);
  DecSegmentActiveRequestCount(nullptr, s);
  EXPECT_EQ(s->ActiveAccessCount, 1u);
  EXPECT_EQ(s->LastAccessExist, 0u);
  DecSegmentActiveRequestCount(nullptr, s);
  EXPECT_EQ(s->LastAccessExist, 1u);
  EXPECT_EQ(GetSegmentAccessListSize(), 1u);
  EXPECT_EQ(*s->LastAccessIter, s);
  // Flag 1 takes the idle segment off and leaves its count at 0.
  IncSegmentActiveRequestCount(nullptr, s, 1);
  EXPECT_EQ(s->ActiveAccessCount, 0u);
  EXPECT_EQ(s->LastAccessExist, 0u);
  EXPECT_EQ(GetSegmentAccessListSize(), 0u);
  DecSegmentActiveRequestCount(nullptr, nullptr);  // nothing
  EXPECT_EQ(GetSegmentAccessListSize(), 0u);
}

TEST_F(AccessListTest, AddToSegmentAccessListOnlyFromOneUser) {
  FileSegment* s = AddSegment();
  s->ActiveAccessCount = 2;
  AddToSegmentAccessList(s);
  EXPECT_EQ(s->ActiveAccessCount, 2u);
  EXPECT_EQ(GetSegmentAccessListSize(), 0u);
  s->ActiveAccessCount = 1;
  AddToSegmentAccessList(s);
  EXPECT_EQ(s->ActiveAccessCount, 0u);
  EXPECT_EQ(s->LastAccessExist, 1u);
  EXPECT_EQ(GetSegmentAccessListSize(), 1u);
  AddToSegmentAccessList(nullptr);
}

TEST_F(AccessListTest, SegmentLimitCases) {
  gCfgParams.MaxOpenSegments = 2;
  FileSegment* a = AddSegment();
  FileSegment* b = AddSegment();
  // Count equal to the limit, one idle: nothing closes.
  DecSegmentActiveRequestCount(nullptr, (IncSegmentActiveRequestCount(nullptr, a, 0), a));
  ASSERT_EQ(SegmentCount, 2u);
  CloseMaxOpenSegment();
  EXPECT_TRUE(Alive(a));

  // Above the limit with none idle: nothing closes.
  IncSegmentActiveRequestCount(nullptr, a, 0);
  FileSegment* c = AddSegment();  // FindSegment runs CloseMaxOpenSegment
  ASSERT_EQ(SegmentCount, 3u);
  CloseMaxOpenSegment();
  EXPECT_TRUE(Alive(a) && Alive(b) && Alive(c));

  // Above the limit with one idle: that one is released, the others stay.
  DecSegmentActiveRequestCount(nullptr, a);
  IncSegmentActiveRequestCount(nullptr, b, 0);
  IncSegmentActiveRequestCount(nullptr, c, 0);
  const u64 released = gCounters.SegmentsReleased;
  CloseMaxOpenSegment();
  EXPECT_FALSE(Alive(a));
  EXPECT_TRUE(Alive(b) && Alive(c));
  EXPECT_EQ(SegmentCount, 2u);
  EXPECT_EQ(GetSegmentAccessListSize(), 0u);
  EXPECT_EQ(gCounters.SegmentsReleased, released + 1);
}

// The engine's own limits: an idle segment stays while 10000 segments are
// open and is released at 10001; an idle write context stays while 2000 are
// open and is freed at 2001. The other open ones are only counted here.
TEST_F(AccessListTest, TheEnginesLimitsAreTenThousandSegmentsAndTwoThousandWriteContexts) {
  FileSegment* idle = AddSegment();
  IncSegmentActiveRequestCount(nullptr, idle, 0);
  DecSegmentActiveRequestCount(nullptr, idle);
  idle->AllocWriteContext();
  DecWriteContextActiveRequestCount(idle);
  ASSERT_EQ(GetWriteContextAccessListSize(), 1u);
  const u32 contexts = WriteContextCount;
  WriteContextCount = 2000;
  CloseMaxOpenWriteContext();
  EXPECT_NE(idle->LogWriteContext, nullptr);
  WriteContextCount = 2001;
  CloseMaxOpenWriteContext();
  EXPECT_EQ(idle->LogWriteContext, nullptr);
  EXPECT_EQ(WriteContextCount, 2000u);
  WriteContextCount = contexts - 1;

  const u32 segments = SegmentCount;
  SegmentCount = 10000;
  CloseMaxOpenSegment();
  EXPECT_TRUE(Alive(idle));
  SegmentCount = 10001;
  CloseMaxOpenSegment();
  EXPECT_FALSE(Alive(idle));
  EXPECT_EQ(SegmentCount, 10000u);
  SegmentCount = segments - 1;
}

TEST_F(AccessListTest, ModifiedSegmentWithoutWritableInstanceIsReleased) {
  gCfgParams.MaxOpenSegments = 0;
  FileSegment* a = AddSegment();  // over the limit already, but not idle yet
  a->FileModified = 1;
  IncSegmentActiveRequestCount(nullptr, a, 0);
  DecSegmentActiveRequestCount(nullptr, a);
  CloseMaxOpenSegment();
  EXPECT_FALSE(Alive(a));
  EXPECT_EQ(SegmentCount, 0u);
}

TEST_F(AccessListTest, OutOfStepFrontIsDroppedNotClosed) {
  gCfgParams.MaxOpenSegments = 0;
  FileSegment* a = AddSegment();
  // A stray node that the segment does not own.
  SegmentAccessList.push_front(a);
  ++SegmentAccessListSize;
  CloseMaxOpenSegment();
  EXPECT_TRUE(Alive(a));
  EXPECT_EQ(GetSegmentAccessListSize(), 0u);
  EXPECT_TRUE(SegmentAccessList.empty());
}

TEST_F(AccessListTest, WriteContextLimitCases) {
  gCfgParams.MaxOpenWriteContexts = 1;
  FileSegment* a = AddSegment();
  FileSegment* b = AddSegment();
  a->AllocWriteContext();
  ASSERT_NE(a->LogWriteContext, nullptr);
  EXPECT_EQ(a->LogWriteContext->ActiveAccessCount, 1u);
  EXPECT_EQ(a->LogWriteContext->DeflateReady, 1);
  EXPECT_EQ(a->LogWriteContext->InflateReady, 1);
  a->LogWriteContext->WriteBlockID = 42;
  DecWriteContextActiveRequestCount(a);
  EXPECT_EQ(GetWriteContextAccessListSize(), 1u);

  // One live context, equal to the limit: the new one does not push it out.
  b->AllocWriteContext();
  EXPECT_NE(a->LogWriteContext, nullptr);
  EXPECT_EQ(WriteContextCount, 2u);

  // Above the limit with one idle: that one is freed and marked for reload.
  a->LastWriteBlockLoaded = 1;
  const u64 forced = gCounters.WriteContextForcedCloses;
  CloseMaxOpenWriteContext();
  EXPECT_EQ(a->LogWriteContext, nullptr);
  EXPECT_EQ(a->LastWriteBlockLoaded, 0u);
  EXPECT_EQ(a->LastWriteBlockID, 42u);
  EXPECT_EQ(WriteContextCount, 1u);
  EXPECT_EQ(GetWriteContextAccessListSize(), 0u);
  EXPECT_EQ(gCounters.WriteContextForcedCloses, forced + 1);

  // Above the limit with none idle: nothing is freed.
  a->AllocWriteContext();
  EXPECT_EQ(WriteContextCount, 2u);
  CloseMaxOpenWriteContext();
  EXPECT_NE(a->LogWriteContext, nullptr);
  EXPECT_NE(b->LogWriteContext, nullptr);
}

TEST_F(AccessListTest, ReallocateKeepsUseCountAndFreeLeavesTheList) {
  FileSegment* a = AddSegment();
  a->AllocWriteContext();
  a->AllocWriteContext();
  a->AllocWriteContext();
  a->LogWriteContext->WriteBlockID = 7;
  EXPECT_EQ(a->LogWriteContext->ActiveAccessCount, 3u);
  a->ReallocateContext();
  ASSERT_NE(a->LogWriteContext, nullptr);
  EXPECT_EQ(a->LogWriteContext->ActiveAccessCount, 3u);
  EXPECT_EQ(a->LogWriteContext->LastAccessExist, 0u);
  EXPECT_EQ(a->LogWriteContext->WriteBlockID, 0xFFFFFFFFu);
  EXPECT_EQ(WriteContextCount, 1u);

  // An idle, listed context leaves the list when it is freed.
  a->LogWriteContext->ActiveAccessCount = 1;
  DecWriteContextActiveRequestCount(a);
  EXPECT_EQ(GetWriteContextAccessListSize(), 1u);
  a->FreeWriteContext();
  EXPECT_EQ(a->LogWriteContext, nullptr);
  EXPECT_EQ(GetWriteContextAccessListSize(), 0u);
  EXPECT_TRUE(WriteContextAccessList.empty());
  EXPECT_EQ(WriteContextCount, 0u);
  a->FreeWriteContext();  // nothing without a context
}
