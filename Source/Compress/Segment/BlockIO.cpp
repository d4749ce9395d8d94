/*
 * Turns a block id into a file offset and a length, then hands the transfer to the port. Each path
 * ends in exactly one of two ways: the port started the I/O and delivers the completion, or the
 * code here calls the port's done operation itself. Reads are planned first, so that the buffer
 * can be zeroed where storage has no bytes.
 */
#include "Compress/Segment/BlockIO.h"

#include <cstring>

#include "Compress/Format/ContainerGeometry.h"
#include "Utils/SysLog.h"

BlockIO::ReadPlan BlockIO::PlanRead(u32 id, u32 fileBlockSize, i64 diskFileSize) {
  ReadPlan plan;
  plan.offset = ContainerGeometry::BlockOffset(id, fileBlockSize);
  plan.readLength = fileBlockSize;
  plan.diskBlockCount = ContainerGeometry::DiskBlockCount(diskFileSize, fileBlockSize);
  plan.outOfFile = fileBlockSize > kBufferSize || id >= plan.diskBlockCount;
  // For block 1 of size 65536 the offset is 66048; with a file of 100000 bytes only 33952 are
  // read. The id check above must come first, since the subtraction needs an offset inside the
  // file.
  if (!plan.outOfFile && plan.offset + fileBlockSize > diskFileSize) {
    plan.readLength = static_cast<u32>(diskFileSize - plan.offset);
  }
  return plan;
}

int BlockIO::ReadBlock(BlockIOPort& port, u32 id, u32 fileBlockSize, i64 diskFileSize, u8* buffer) {
  const ReadPlan plan = PlanRead(id, fileBlockSize, diskFileSize);
  if (plan.outOfFile) {
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1402,
                   "ReadBlock: Read Out-Of-File BlockID=%u DiskBlockCount=%u FileBlockSize=%u\n",
                   id, plan.diskBlockCount, fileBlockSize);
    port.PrintRequestInfo();
    // Clears kBufferSize rather than fileBlockSize, because a block size larger than the buffer
    // also lands here.
    std::memset(buffer, 0, kBufferSize);
    return port.ReadDone(1, 0);
  }
  // The tail is zeroed before the read starts, since the completion may be delivered before
  // StartRead returns.
  if (plan.readLength < fileBlockSize) {
    std::memset(buffer + plan.readLength, 0, fileBlockSize - plan.readLength);
  }
  if (port.IsServerConnectionClosed()) return port.ReadDone(0, 0);
  const int started = port.StartRead(plan.offset, plan.readLength, buffer);
  if (started == 0) return port.ReadDone(0, 0);
  return started;
}

int BlockIO::WriteBlock(BlockIOPort& port, u32 id, u32 fileBlockSize, i64 diskFileSize,
                        const u8* data) {
  const i64 offset = ContainerGeometry::BlockOffset(id, fileBlockSize);
  u32 length = fileBlockSize;
  // Without the first test, a block starting past the end would give a negative difference and a
  // huge unsigned length. With size 4096 and a file of 10000 bytes, block 2 starts at 8704 and is
  // cut to 1296.
  if (offset < diskFileSize && offset + fileBlockSize > diskFileSize) {
    length = static_cast<u32>(diskFileSize - offset);
  }
  if (port.IsServerConnectionClosed()) return port.WriteDone(0, 0);
  const int started = port.StartWrite(offset, length, data);
  // Only a result of 0 is completed here; doing so for a started write would complete the request
  // twice.
  if (started == 0) return port.WriteDone(0, 0);
  return started;
}
