/*
 * Frees the data of entries still held; their requests get no Release.
 */
#include "Compress/Request/SplitFilePendingList.h"

SplitFilePendingList::~SplitFilePendingList() {
  for (SplitFileReqDataHelper& entry : m_List) entry.deallocData();
}
