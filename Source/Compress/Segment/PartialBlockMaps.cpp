/*
 * Keeps a bounded choice of blocks in two maps whose entries point at each other. An insert
 * computes the weight first, then re-keys a known block, links a new one while there is room, or
 * lets it compete with the last entry. std::map iterators survive changes to other entries, so the
 * cross links stay usable as long as both halves of a pair leave together.
 */
#include "Compress/Segment/PartialBlockMaps.h"

#include "Utils/CfgParams.h"

PartialBlockParams PartialBlockParams::FromConfig() {
  PartialBlockParams p;
  p.MaxPartialBlockMapSize = gCfgParams.MaxPartialBlockMapSize;
  p.PositionSteps = gCfgParams.PartialBlockFactor1;
  p.PositionFactor = gCfgParams.PartialBlockFactor2;
  return p;
}

i32 PartialBlockMaps::Weight(u32 blockId, u32 logCount, u32 blockCount,
                             const PartialBlockParams& params) {
  u32 w = logCount;
  if (blockCount > params.MaxPartialBlockMapSize) {
    // Product, quotient and bonus in unsigned 32-bit arithmetic, as the
    // ranking has always been computed; blockCount is above 0 here.
    const u32 step = (blockId * params.PositionSteps) / blockCount;
    // With 20000 blocks, a map limit of 10000, 5 steps and factor 1, block 9000 gets step 45000 /
    // 20000 = 2; a LogCount of 1 then wraps below zero and the cast reads it as -1, ahead of
    // weight 0.
    w -= step * params.PositionFactor;
  }
  return static_cast<i32>(w);
}

void PartialBlockMaps::Link(u32 blockId, i32 weight) {
  auto block = m_Blocks.emplace(blockId, PratBlock{}).first;
  auto info = m_Info.emplace(PartialBlockInfoKey{blockId, weight}, PratBlockInfo{block}).first;
  block->second.info = info;
}

void PartialBlockMaps::InsertPartialBlock(u32 blockId, const BlockInfoStruct& info, u32 blockCount,
                                          const PartialBlockParams& params) {
  const i32 w = Weight(blockId, info.LogCount(), blockCount, params);
  auto found = m_Blocks.find(blockId);
  if (found != m_Blocks.end()) {
    // The weight is part of the map key and cannot change in place, so the info entry is replaced
    // while the block's own entry stays.
    m_Info.erase(found->second.info);
    found->second.info =
        m_Info.emplace(PartialBlockInfoKey{blockId, w}, PratBlockInfo{found}).first;
    return;
  }
  if (m_Blocks.size() < params.MaxPartialBlockMapSize) {
    Link(blockId, w);
    return;
  }
  if (m_Info.empty()) return;  // a map limit of 0 admits nothing
  auto last = std::prev(m_Info.end());
  // If the last entry is block 40 with weight 7, block 50 with weight 7 displaces it, but block 30
  // with weight 7 is turned away.
  if (!PartialBlockInfoKeyLess()(PartialBlockInfoKey{blockId, w}, last->first)) return;
  // Must come first: the iterator to this entry is read from the info entry erased next.
  m_Blocks.erase(last->second.block);
  m_Info.erase(last);
  Link(blockId, w);
}

void PartialBlockMaps::ErasePartialBlock(u32 blockId) {
  auto found = m_Blocks.find(blockId);
  if (found == m_Blocks.end()) return;
  m_Info.erase(found->second.info);
  m_Blocks.erase(found);
}
