// BlockIO: reading and writing one container block through a BlockIOPort.
//
// Block id N lies at 512 + N x FileBlockSize (64-bit). A read of a block past
// the blocks on storage (or with a block size above the 0x20000-byte buffer)
// reports message 1402, zero-fills the whole buffer and completes at once as a
// success of length 0; a last block that is short on storage is read as far as
// it goes and zero-filled beyond. A closed connection, or a storage client that
// does not start the I/O, completes the step as failed. Results are the port's:
// the caller returns them unchanged. Stateless; the buffer (0x20000 bytes for a
// read) is borrowed for the call and until the port's completion.
#pragma once

#include "Compress/Segment/BlockIOPort.h"
#include "SysUtils/SysTypes.h"

class BlockIO {
 public:
  static constexpr u32 kBufferSize = 0x20000;

  struct ReadPlan {
    bool outOfFile;      // message 1402, zeros, success with length 0
    i64 offset;          // file offset of the block
    u32 readLength;      // bytes read from storage
    u32 diskBlockCount;  // blocks on storage
  };
  static ReadPlan PlanRead(u32 id, u32 fileBlockSize, i64 diskFileSize);

  static int ReadBlock(BlockIOPort& port, u32 id, u32 fileBlockSize, i64 diskFileSize, u8* buffer);

  // Writes FileBlockSize bytes, cut to the end of the file for a block that
  // starts inside the file and ends past it. A block that starts at or past the
  // end of the file is written whole: the write extends the container.
  static int WriteBlock(BlockIOPort& port, u32 id, u32 fileBlockSize, i64 diskFileSize,
                        const u8* data);
};
