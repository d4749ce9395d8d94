// The file segment's ranking of partial blocks: the log map, block closing and
// index reading enter, re-weigh and remove blocks through these two steps.
#include "Compress/File/CompressFile.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/trq_sequence/TracePoint.h"

void FileSegment::InsertPartialBlock(u32 blockId, const BlockInfoStruct& info) {
  TRQ_DETAIL(LOGFS, 100,
             "file=%p segment=%p BlockID=%u unused-log=%u OptimizePartialBlockID=%u "
             "PartialFreeLogBlockMap-size=%llu PartialFreeLogBlockInfoMap-size=%llu "
             "MaxPartialBlockMapSize=%u\n",
             static_cast<void*>(file), static_cast<void*>(this), blockId, info.UnusedLogs(),
             OptimizeBlockID, static_cast<unsigned long long>(PartialFreeLogBlocks.Size()),
             static_cast<unsigned long long>(PartialFreeLogBlocks.PartialFreeLogBlockInfoMap().size()),
             PartialBlockParams::FromConfig().MaxPartialBlockMapSize);
  const u32 blockCount = file != nullptr ? file->BlockCount : 0;
  PartialFreeLogBlocks.InsertPartialBlock(blockId, info, blockCount, PartialBlockParams::FromConfig());
}

void FileSegment::ErasePartialBlock(u32 blockId) {
  TRQ_DETAIL(LOGFS, 200, "file=%p segment=%p PartialFreeLogBlockList-erase-BlockID=%u unused-log=%hu\n",
             static_cast<void*>(file), static_cast<void*>(this), blockId,
             static_cast<unsigned short>(LogList.GetBlockUnusedLog(blockId)));
  PartialFreeLogBlocks.ErasePartialBlock(blockId);
}
