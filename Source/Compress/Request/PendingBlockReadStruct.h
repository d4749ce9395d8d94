// PendingBlockReadStruct: one block read in progress on a segment and the
// requests waiting for the same block (value of the segment's
// PendingBlockRequestListMap).
//
// Holds request pointers only; the block-read code that parks and resumes them
// keeps their references balanced. The list nodes are owned.
#pragma once

#include <list>

class FileRequest;

struct PendingBlockReadStruct {
  // The request that reads and decompresses the block.
  FileRequest* Reader = nullptr;
  // Requests parked until the block is in the cache, in arrival order.
  std::list<FileRequest*> Waiters;
};
