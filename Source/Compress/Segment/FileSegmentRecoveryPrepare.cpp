// The preparation of a container for recovery once its index chain has been
// read to its end: the block count from the container's size on storage, a
// last write block beyond it given up, and allocated blocks beyond it dropped.
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/ContainerGeometry.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

int FileSegment::PrepareFileToRecovery(FileRequest* request) {
  const u32 blockCount =
      ContainerGeometry::DiskBlockCount(file->DiskFileSize, file->header.FileBlockSize());
  file->BlockCount = blockCount;
  TRQ_MSG(LOGFS, 100, "segment=%p BlockCount=%u LastWriteBlockID=%u\n", static_cast<void*>(this),
          blockCount, LastWriteBlockID);
  // LastWriteBlockID > BlockCount - 1, without the wrap of a zero count.
  if (LastWriteBlockID != 0xFFFFFFFF && LastWriteBlockID >= blockCount) {
    if (PartialFreeLogBlocks.Contains(LastWriteBlockID)) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1309,
                     "LastWriteBlockID=%u BlockCount=%u is out of file and in "
                     "PartialFreeLogBlockList\n",
                     LastWriteBlockID, blockCount);
      if (request != nullptr) request->PrintInfo(LOGFS, LOG_ERROR, "\t");
      LogList.GetBlock(LastWriteBlockID).SetComplete(1);
      ErasePartialBlock(LastWriteBlockID);
      file->FreeBlockListInsert(LastWriteBlockID, true);
    }
    LastWriteBlockID = 0xFFFFFFFF;
  }
  // Rebuilt in order rather than freed one by one, which would report every
  // id that is not at the front.
  std::vector<u32> kept;
  for (u32 id : AllocatedDataBlocksList.Entries())
    if (id < blockCount) kept.push_back(id);
  AllocatedDataBlocksList.Clear();
  for (u32 id : kept) AddAllocatedBlock(id);
  return 0;
}
