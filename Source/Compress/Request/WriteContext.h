// WriteContext: the deflate and inflate state of the data block that one
// segment is writing, and the segment's place in the list of idle write
// contexts.
//
// Owned by its FileSegment (FileSegment::LogWriteContext), created by
// FileSegment::AllocWriteContext and destroyed by FileSegment::FreeWriteContext,
// which end the streams that were initialised (DeflateReady, InflateReady).
// The object itself only holds the fields; it initialises and ends nothing.
// Touched only on the engine's request thread.
#pragma once

#include <list>

#include "SysUtils/SysTypes.h"
#include "ZLibWrapper/vb_z_stream.h"

class FileSegment;

class WriteContext {
 public:
  // Both streams of the given kind, WriteBlockID none, every count 0.
  explicit WriteContext(ZlibImplem_E kind = ZLIB_IMPLEM_ZLIB) : strm(kind), strmd(kind) {}
  WriteContext(const WriteContext&) = delete;
  WriteContext& operator=(const WriteContext&) = delete;

  // Deflate stream of the block being written.
  vb_z_stream strm;
  // Inflate stream that checks new output (not initialised for kinds 3 and 4).
  vb_z_stream strmd;
  // Data block being written; 0xFFFFFFFF = none.
  u32 WriteBlockID = 0xFFFFFFFF;
  // Byte position in that block where the next compressed bytes go.
  u32 WriteBlockPos = 0;
  // The segment's node in WriteContextAccessList, valid while LastAccessExist.
  std::list<FileSegment*>::iterator LastAccessIter{};
  u32 LastAccessExist = 0;
  // Requests using the context.
  u32 ActiveAccessCount = 0;
  // 1 when the stream was initialised (and must be ended).
  i32 DeflateReady = 0;
  i32 InflateReady = 0;
};
