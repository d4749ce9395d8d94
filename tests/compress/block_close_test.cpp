// Closing data blocks: the flags a closed block gets, where an emptied block
// goes (once), and the write context's current block.
#include <gtest/gtest.h>

#include "Compress/Request/WriteContext.h"
#include "tests/compress/log_map_fixture.h"

namespace {

// Checks what closing a block does to its flags, to the free and partial lists and to the
// segment's write context. The cases log a range into a numbered block through the fixture and
// then close that block, either directly with CloseBlock or as the write context's current block
// with CloseCurrentBlock. This constant is the block id that a segment or context holds when it
// has no current block.
constexpr u32 kNone = 0xFFFFFFFF;

TEST(BlockClose, AClosedBlockIsIndexedOnlyWhenNothingWaitsForTheIndex) {
  struct Row {
    const char* what;
    bool buffered;
    bool flushing;
    u32 indexed;
  };
  const Row rows[] = {
      {"nothing buffered", false, false, 1},
      {"records buffered", true, false, 0},
      {"a flush running", false, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LogMapFixture f;
    ASSERT_EQ(f.Log(0, 100, 4), 1);
    if (row.buffered) f.seg->AddIndexLog(&f.req, 0, 100, 4, 0);
    f.seg->FlushIndexActive = row.flushing ? 1 : 0;
    f.seg->CloseBlock(4, false);
    EXPECT_EQ(f.Block(4).Complete(), 1u);
    EXPECT_EQ(f.Block(4).Indexed(), row.indexed);
    // The block still holds its log, so closing must not hand it to the free blocks.
    EXPECT_FALSE(f.seg->NotIndexedFreeBlockList.Contains(4));
    f.seg->FlushIndexActive = 0;
  }
}

TEST(BlockClose, AnEmptiedBlockIsFreedOnceAndLeavesThePartialBlocks) {
  LogMapFixture f;
  ASSERT_EQ(f.Log(0, 100, 4), 1);
  f.seg->CloseBlock(4, false);
  EXPECT_EQ(f.seg->PartialFreeLogBlocks.Size(), 1u);
  // Its only log is overwritten from another block: block 4 is empty now.
  ASSERT_EQ(f.Log(0, 100, 5), 1);
  f.seg->CloseBlock(4, false);
  // The second close finds the block already waiting, and the list must still hold it once.
  f.seg->CloseBlock(4, false);
  EXPECT_TRUE(f.seg->NotIndexedFreeBlockList.Contains(4));
  EXPECT_EQ(f.seg->NotIndexedFreeBlockList.Size(), 1u);
  EXPECT_EQ(f.seg->PartialFreeLogBlocks.Size(), 0u);
  EXPECT_FALSE(f.file->FreeBlockList.Contains(4));
}

TEST(BlockClose, CloseCurrentBlockClosesTheWriteContextsBlock) {
  LogMapFixture f;
  EXPECT_EQ(f.seg->CloseCurrentBlock(false), nullptr);

  f.seg->AllocWriteContext();
  WriteContext* context = f.seg->LogWriteContext;
  EXPECT_EQ(f.seg->CloseCurrentBlock(false), context);
  EXPECT_EQ(f.seg->LogWriteContext, context);

  // The order matters: the reallocating round leaves a context for the next round to use, while
  // the freeing round leaves none.
  for (const bool reallocate : {true, false}) {
    SCOPED_TRACE(reallocate ? "reallocated" : "freed");
    ASSERT_EQ(f.Log(1000, 100, 6), 1);
    f.seg->LogWriteContext->WriteBlockID = 6;
    f.seg->LogWriteContext->WriteBlockPos = 116;
    f.seg->AllocatedDataBlocksList.AddAllocatedBlock(6);
    f.seg->LastWriteBlockID = 6;
    f.seg->LastWriteBlockLoaded = 1;
    WriteContext* after = f.seg->CloseCurrentBlock(reallocate);
    EXPECT_EQ(f.Block(6).Complete(), 1u);
    EXPECT_TRUE(f.seg->AllocatedDataBlocksList.Empty());
    EXPECT_EQ(f.seg->LastWriteBlockID, kNone);
    EXPECT_EQ(f.seg->LastWriteBlockLoaded, 0u);
    EXPECT_EQ(after, f.seg->LogWriteContext);
    if (reallocate) {
      ASSERT_NE(after, nullptr);
      EXPECT_EQ(after->WriteBlockID, kNone);
      EXPECT_EQ(after->WriteBlockPos, 0u);
    } else {
      EXPECT_EQ(after, nullptr);
    }
    // Clears the flag so that the next round sees it set by its own close, not left over from this
    // one.
    f.seg->LogList.GetBlock(6).SetComplete(0);
  }
}

}  // namespace
