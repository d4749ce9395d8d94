// The library's records and trees against the engine's log-list ones, which
// they repeat without sharing code: for random field values the bytes are the
// same, the set orders agree, the six 44-bit fields sit in the same bits, and
// the nodes have the same sizes and slot counts. (This test alone links the
// engine's buffer library.)
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Buffer/BlockInfoStruct.h"
#include "Buffer/BlockLogInfoStruct.h"
#include "Buffer/LogInfoStruct.h"
#include "Buffer/LogList.h"
#include "Dorvel/libdorvel.h"

namespace {

template <typename A, typename B>
bool SameBytes(const A& a, const B& b) {
  static_assert(sizeof(A) == sizeof(B), "records of one size");
  return std::memcmp(a.Bytes(), b.Bytes(), sizeof(A)) == 0;
}

TEST(DorvelEngineRecords, SetElementHasTheEngineLayoutAndOrder) {
  std::mt19937_64 rng(71);
  for (int i = 0; i < 2000; ++i) {
    // Full 64-bit draws: both records cut to the fields' widths.
    const u64 end = rng(), other = rng();
    const u32 block = static_cast<u32>(rng());
    X01X02X03Struct ours(end, block);
    BlockLogInfoStruct theirs(end, block);
    ASSERT_TRUE(SameBytes(ours, theirs)) << end << " " << block;
    ours.SetSpare(true);
    theirs.Bytes()[8] |= 0x80;
    ASSERT_TRUE(SameBytes(ours, theirs));
    EXPECT_EQ(ours.EndPos(), theirs.EndPos());
    EXPECT_EQ(ours.BlockID(), theirs.BlockID());

    // Small ranges, so that equal block ids and equal end positions occur.
    const X01X02X03Struct a(end % 8, block % 4), b(other % 8, (block >> 8) % 4);
    BlockLogInfoStruct ea, eb;
    std::memcpy(ea.Bytes(), a.Bytes(), 9);
    std::memcpy(eb.Bytes(), b.Bytes(), 9);
    ASSERT_EQ(X01X02X03Cmp()(a, b), BlockLogInfoCmp()(ea, eb));
    ASSERT_EQ(X01X02X03Cmp()(b, a), BlockLogInfoCmp()(eb, ea));
  }
}

TEST(DorvelEngineRecords, BlockRecordFieldsSitWhereTheEngineKeepsThem) {
  std::mt19937_64 rng(45);
  for (int i = 0; i < 500; ++i) {
    X01X03Struct ours;
    BlockInfoStruct theirs;
    for (unsigned b = 0; b < X01X03Struct::kSize; ++b)
      ours.Bytes()[b] = theirs.Bytes()[b] = static_cast<unsigned char>(rng());
    for (unsigned g = 0; g < X01X03Struct::kFields; ++g) {
      ASSERT_EQ(ours.Field(g), theirs.EndPosArray(g));
      const u64 v = rng();
      ours.SetField(g, v);
      theirs.SetEndPosArray(g, v);
      ASSERT_TRUE(SameBytes(ours, theirs)) << g;
    }
  }
  EXPECT_EQ(sizeof(X01X03Struct), sizeof(BlockInfoStruct));
  EXPECT_EQ(sizeof(X02X03Struct), sizeof(LogInfoStruct));
  EXPECT_EQ(sizeof(X01X02X03Struct), sizeof(BlockLogInfoStruct));
}

TEST(DorvelEngineRecords, NodesHaveTheShapesOfTheLogListNodes) {
  typedef LogList::BlockLogInfoSet::btree_impl SetTree;
  typedef LogList::BlockInfoMap::btree_impl BlockTree;
  typedef LogList::LogInfoMap::btree_impl LogTree;
  EXPECT_EQ(BTreeSet1::tree_stats().leaf_size(), sizeof(SetTree::leaf_node));
  EXPECT_EQ(BTreeSet1::tree_stats().inner_size(), sizeof(SetTree::inner_node));
  EXPECT_EQ(BTreeMap1::tree_stats().leaf_size(), sizeof(BlockTree::leaf_node));
  EXPECT_EQ(BTreeMap1::tree_stats().inner_size(), sizeof(BlockTree::inner_node));
  EXPECT_EQ(BTreeMap2::tree_stats().leaf_size(), sizeof(LogTree::leaf_node));
  EXPECT_EQ(BTreeMap2::tree_stats().inner_size(), sizeof(LogTree::inner_node));

  EXPECT_EQ(BTreeSet1::tree_stats::leafslots, traits_BlockLogInfo::leafslots);
  EXPECT_EQ(BTreeSet1::tree_stats::innerslots, traits_BlockLogInfo::innerslots);
  EXPECT_EQ(BTreeMap1::tree_stats::leafslots, traits_BlockInfo::leafslots);
  EXPECT_EQ(BTreeMap1::tree_stats::innerslots, traits_BlockInfo::innerslots);
  EXPECT_EQ(BTreeMap2::tree_stats::leafslots, traits_LogInfo::leafslots);
  EXPECT_EQ(BTreeMap2::tree_stats::innerslots, traits_LogInfo::innerslots);
}

}  // namespace
