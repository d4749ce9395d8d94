// SplitFileReqDataHelper: one request held back while a split-file step or an
// in-place conversion step runs, with what is needed to replay it.
//
// Borrows the request (the holder keeps its reference). A copy shares the data
// pointer of the original; allocData() replaces it by an owned copy of m_Len
// bytes, which deallocData() frees. A held write must be given its own copy
// with allocData() before the caller's buffer goes away; the replay frees it.
#pragma once

#include "SysUtils/SysTypes.h"

class FileRequest;

class SplitFileReqDataHelper {
 public:
  // Kinds of m_Operation.
  static constexpr int kClose = 2;
  static constexpr int kRead = 3;
  static constexpr int kWrite = 4;
  static constexpr int kSetEndOfFile = 5;
  static constexpr int kDVInPlaceData = 20;

  SplitFileReqDataHelper(FileRequest* request, int operation, i64 pos, u32 len, const u8* data);
  SplitFileReqDataHelper(const SplitFileReqDataHelper& other) = default;
  SplitFileReqDataHelper& operator=(const SplitFileReqDataHelper& other);
  ~SplitFileReqDataHelper() = default;

  // Replaces m_pData by an owned copy when there is data (m_pData set, m_Len > 0).
  void allocData();
  // Frees owned data and clears m_pData and m_Len (when there is data).
  void deallocData();

  FileRequest* m_pRequest;
  int m_Operation;
  i64 m_Pos;
  u32 m_Len;
  const u8* m_pData;
};
