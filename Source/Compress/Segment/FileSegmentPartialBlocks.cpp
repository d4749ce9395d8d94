// The file segment's ranking of partial blocks: the log map, block closing and
// index reading enter, re-weigh and remove blocks through these two steps.
#include <iterator>

#include "Compress/File/CompressFile.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/trq_sequence/TracePoint.h"

// Hands a block's current info to the partial-block ranking, or takes the block out of it, and
// traces the outcome. The ranking call returns no result that is used here, so the insert path
// snapshots the ranking's two maps before the call and compares them afterwards to tell an update,
// a plain insert and a replacement apart. That comparison only chooses trace messages; the ranking
// itself decides what stays.
void FileSegment::InsertPartialBlock(u32 blockId, const BlockInfoStruct& info) {
  // Read from the configuration on each call; the same copy limits the ranking and predicts below
  // whether the map is full.
  const PartialBlockParams params = PartialBlockParams::FromConfig();
  TRQ_DETAIL(LOGFS, 100,
             "file=%p segment=%p BlockID=%u unused-log=%u OptimizePartialBlockID=%u "
             "PartialFreeLogBlockMap-size=%lu PartialFreeLogBlockInfoMap-size=%lu "
             "MaxPartialBlockMapSize=%u\n",
             P(file), P(this), blockId, static_cast<u8>(info.UnusedLogs()), OptimizeBlockID,
             static_cast<unsigned long>(PartialFreeLogBlocks.Size()),
             static_cast<unsigned long>(PartialFreeLogBlocks.PartialFreeLogBlockInfoMap().size()),
             params.MaxPartialBlockMapSize);
  const u32 blockCount = file != nullptr ? file->BlockCount : 0;
  // Without level 200 tracing the lookups are skipped. Both paths must pass the same arguments, or
  // tracing would change the ranking.
  if (!(::trq::DetailOn() && ::trq::PointOn(LOGFS, 200))) {
    PartialFreeLogBlocks.InsertPartialBlock(blockId, info, blockCount, params);
    return;
  }
  // What the ranking did is read off the maps around the call.
  const auto& blocks = PartialFreeLogBlocks.PartialFreeLogBlockMap();
  const auto& ranked = PartialFreeLogBlocks.PartialFreeLogBlockInfoMap();
  const auto found = blocks.find(blockId);
  const bool present = found != blocks.end();
  // Copied by value before the call, because re-weighing the block may replace the entry it is
  // read from.
  const i32 oldWeight = present ? found->second.info->first.weight : 0;
  // A block already present needs no new slot, so it never counts as full. With a limit of 4 and 4
  // blocks held, only a fifth id gives true.
  const bool full = !present && blocks.size() >= params.MaxPartialBlockMapSize;
  // The last ranked entry is the one to give way. Its id is saved now since the call may remove
  // it; an empty map has no last entry to step back to.
  const u32 worst = ranked.empty() ? 0xFFFFFFFF : std::prev(ranked.end())->first.BlockID;
  PartialFreeLogBlocks.InsertPartialBlock(blockId, info, blockCount, params);
  const u8 unused = static_cast<u8>(info.UnusedLogs());
  const u32 logs = info.LogCount();
  if (present) {
    // Looked up again after the call; this relies on an update keeping the block in the map.
    const i32 weight =
        PartialFreeLogBlocks.PartialFreeLogBlockMap().find(blockId)->second.info->first.weight;
    if (weight == oldWeight)
      TRQ_DETAIL(LOGFS, 200,
                 "file=%p segment=%p PartialFreeLogBlockList-update-BlockID=%u log=%hu\n", P(file),
                 P(this), blockId, static_cast<i32>(logs));
    else
      TRQ_DETAIL(
          LOGFS, 200,
          "file=%p segment=%p PartialFreeLogBlockList-update-BlockID=%u unused-log=%u log=%hu\n",
          P(file), P(this), blockId, unused, logs);
  } else if (!full) {
    TRQ_DETAIL(
        LOGFS, 200,
        "file=%p segment=%p PartialFreeLogBlockList-insert-BlockID=%u unused-log=%u log=%hu\n",
        P(file), P(this), blockId, unused, logs);
  } else if (PartialFreeLogBlocks.Contains(blockId)) {
    // Admitted in place of the worst block.
    TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p PartialFreeLogBlockList-erase-BlockID=%u log=%hu\n",
               P(file), P(this), worst, static_cast<i32>(LogList.GetBlockLogCount(worst)));
    // Follows the erase message, so the pair reads as one replacement.
    TRQ_DETAIL(
        LOGFS, 200,
        "file=%p segment=%p PartialFreeLogBlockList-insert-BlockID=%u unused-log=%u log=%hu\n",
        P(file), P(this), blockId, unused, logs);
  } else {
    // Not admitted: it ranks after every block of the full map.
    TRQ_DETAIL(
        LOGFS, 200,
        "file=%p segment=%p PartialFreeLogBlockList-insert-BlockID=%u unused-log=%u log=%hu\n",
        P(file), P(this), blockId, unused, logs);
  }
}

void FileSegment::ErasePartialBlock(u32 blockId) {
  // The unused count comes from the log list, not from the ranking entry about to go.
  TRQ_DETAIL(LOGFS, 200,
             "file=%p segment=%p PartialFreeLogBlockList-erase-BlockID=%u unused-log=%hu\n",
             P(file), P(this), blockId, static_cast<i32>(LogList.GetBlockUnusedLog(blockId)));
  PartialFreeLogBlocks.ErasePartialBlock(blockId);
}
