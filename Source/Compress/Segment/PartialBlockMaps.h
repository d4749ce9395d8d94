// PartialBlockMaps: the segment's bounded ranking of partial blocks (data blocks
// that still hold current logs but lost some contents), fewest current logs
// first.
//
// Two maps always hold the same block ids: PartialFreeLogBlockMap by ascending
// id, and PartialFreeLogBlockInfoMap ordered by PartialBlockInfoKeyLess (lowest
// weight first; among equal weights the highest id first), so that the last
// info entry is the worst candidate. Each entry holds an iterator to its
// partner, so either map reaches the other without a search. Weight = LogCount,
// less a position bonus ((id x steps) / blockCount) x factor when the container
// has more blocks than the maps may hold entries. A full map admits a block only
// when it orders before the last info entry, which it then displaces. Owns its
// entries; not thread-safe.
#pragma once

#include <cstddef>
#include <map>

#include "Buffer/BlockInfoStruct.h"
#include "SysUtils/SysTypes.h"

struct PartialBlockInfoKey {
  u32 BlockID;
  i32 weight;
};

struct PartialBlockInfoKeyLess {
  bool operator()(const PartialBlockInfoKey& a, const PartialBlockInfoKey& b) const {
    if (a.weight != b.weight) return a.weight < b.weight;
    return a.BlockID > b.BlockID;
  }
};

struct PratBlockInfo;
using PartialFreeLogBlockInfoMapType =
    std::map<PartialBlockInfoKey, PratBlockInfo, PartialBlockInfoKeyLess>;

struct PratBlock {
  PartialFreeLogBlockInfoMapType::iterator info;
};
using PartialFreeLogBlockMapType = std::map<u32, PratBlock>;

struct PratBlockInfo {
  PartialFreeLogBlockMapType::iterator block;
};

// The engine parameters of the ranking.
struct PartialBlockParams {
  u32 MaxPartialBlockMapSize = 10000;
  u32 PositionSteps = 5;   // number of position steps of the bonus
  u32 PositionFactor = 1;  // weight units per step
  // The values of the engine's parameter record.
  static PartialBlockParams FromConfig();
};

class PartialBlockMaps {
 public:
  PartialBlockMaps() = default;
  PartialBlockMaps(const PartialBlockMaps&) = delete;
  PartialBlockMaps& operator=(const PartialBlockMaps&) = delete;

  static i32 Weight(u32 blockId, u32 logCount, u32 blockCount, const PartialBlockParams& params);

  // Enters the block or re-weighs it. blockCount is the container's
  // m_BlockCount.
  void InsertPartialBlock(u32 blockId, const BlockInfoStruct& info, u32 blockCount,
                          const PartialBlockParams& params);
  // Removes the block from both maps; no effect when it is not there.
  void ErasePartialBlock(u32 blockId);

  bool Contains(u32 blockId) const { return m_Blocks.count(blockId) != 0; }
  std::size_t Size() const { return m_Blocks.size(); }
  void Clear() {
    m_Info.clear();
    m_Blocks.clear();
  }

  const PartialFreeLogBlockMapType& PartialFreeLogBlockMap() const { return m_Blocks; }
  const PartialFreeLogBlockInfoMapType& PartialFreeLogBlockInfoMap() const { return m_Info; }

 private:
  void Link(u32 blockId, i32 weight);

  PartialFreeLogBlockMapType m_Blocks;
  PartialFreeLogBlockInfoMapType m_Info;
};
