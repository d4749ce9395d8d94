// SecondaryIndexData: one full index buffer handed over to the index flush,
// with the two block sets that travel with it.
//
// Owned by the segment's secondaryIndexDataList; deleting it frees the buffer
// (array delete) and both sets. IndexData is null or an allocation of the
// file's IndexDataSize bytes made with new[].
#pragma once

#include <set>

#include "Compress/Segment/BlockIntervalSet.h"
#include "SysUtils/SysTypes.h"

class SecondaryIndexData {
 public:
  SecondaryIndexData() = default;
  ~SecondaryIndexData() { delete[] IndexData; }
  SecondaryIndexData(const SecondaryIndexData&) = delete;
  SecondaryIndexData& operator=(const SecondaryIndexData&) = delete;

  // The records (the former primary buffer); owned.
  u8* IndexData = nullptr;
  // Bytes of records in IndexData.
  u32 IndexDataPos = 0;
  // Taken over from the segment with the buffer.
  std::set<u32> FlushNotIndexedBlocks;
  BlockIntervalSet NotIndexedFreeBlockList;
};
