/*
 * Carries a held request's data from borrowed to owned to freed; no field records which, so
 * callers pair each allocData with one deallocData.
 */
#include "Compress/Request/SplitFileReqDataHelper.h"

#include <cstring>

SplitFileReqDataHelper::SplitFileReqDataHelper(FileRequest* request, int operation, i64 pos,
                                               u32 len, const u8* data)
    : m_pRequest(request), m_Operation(operation), m_Pos(pos), m_Len(len), m_pData(data) {}

// Both entries then point at the same bytes, so only one may free them.
SplitFileReqDataHelper& SplitFileReqDataHelper::operator=(const SplitFileReqDataHelper& other) {
  if (this == &other) return *this;
  m_pRequest = other.m_pRequest;
  m_Operation = other.m_Operation;
  m_Pos = other.m_Pos;
  m_Len = other.m_Len;
  m_pData = other.m_pData;
  return *this;
}

void SplitFileReqDataHelper::allocData() {
  if (m_pData == nullptr || m_Len == 0) return;
  u8* copy = new u8[m_Len];
  std::memcpy(copy, m_pData, m_Len);
  m_pData = copy;
}

void SplitFileReqDataHelper::deallocData() {
  if (m_pData == nullptr || m_Len == 0) return;
  delete[] m_pData;
  // Cleared fields make a repeated call return at once.
  m_pData = nullptr;
  m_Len = 0;
}
