/*
 * Builds and frees the zlib streams and work buffers that compression tasks borrow. init picks the
 * set of streams by working mode, stops at the first one that fails, and allocates the buffers
 * after the last stream is ready. Whatever was built before a failure stays in its member until
 * the destructor releases it. init overwrites the members without freeing them, so it is meant to
 * run once per object.
 */
#include "Compress/File/CompressThrAllocHelper.h"

#include "Utils/LogGroups.h"
#include "Utils/SysLog.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "ZLibWrapper/vb_z_stream.h"

CompressThrAllocHelper::CompressThrAllocHelper() : m_PreDecide(256, 16, 0.9, 32, 8) {}

CompressThrAllocHelper::~CompressThrAllocHelper() {
  delete[] m_pWorkBuf1;
  delete[] m_pWorkBuf2;
  delete[] m_pWorkBuf3;
  // A stream has to be ended before its object is deleted, hence the null test; a stream whose
  // initialisation failed is still in its member and passes through here too.
  if (m_pZlibStrm != nullptr) {
    ZlibWrapper::vb_deflateEnd(m_pZlibStrm);
    delete m_pZlibStrm;
  }
  if (m_pOctStrm != nullptr) {
    ZlibWrapper::vb_deflateEnd(m_pOctStrm);
    delete m_pOctStrm;
  }
  if (m_pZlibStrmd != nullptr) {
    ZlibWrapper::vb_inflateEnd(m_pZlibStrmd);
    delete m_pZlibStrmd;
  }
  if (m_pOctStrmd != nullptr) {
    ZlibWrapper::vb_inflateEnd(m_pOctStrmd);
    delete m_pOctStrmd;
  }
}

// The slot is filled before the initialisation, so on an error code the object already has an
// owner and is not lost.
int CompressThrAllocHelper::NewDeflate(vb_z_stream** slot) {
  *slot = new vb_z_stream(ZLIB_IMPLEM_ZLIB);
  return ZlibWrapper::vb_deflateInit2(*slot, 1, 8, 15, 8, 0);
}

int CompressThrAllocHelper::NewInflate(vb_z_stream** slot) {
  *slot = new vb_z_stream(ZLIB_IMPLEM_ZLIB);
  // Window bits 15 match NewDeflate; zlib's inflate rejects data that declares a larger window
  // than its own.
  return ZlibWrapper::vb_inflateInit2(*slot, 15);
}

bool CompressThrAllocHelper::init() {
  int rc = 0;
  switch (ZlibWrapper::workingMode_) {
    case 1:
    case 4:
      if ((rc = NewDeflate(&m_pZlibStrm)) != 0) {
        gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3510,
                       "CCompressBufferThread::Init failed (m_pZlibStrm = %d) \n", rc);
        return false;
      }
      if ((rc = NewInflate(&m_pZlibStrmd)) != 0) {
        gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3511,
                       "CCompressBufferThread::Init failed (m_pZlibStrmd = %d) \n", rc);
        return false;
      }
      break;
    case 2:
      if ((rc = NewDeflate(&m_pOctStrm)) != 0) {
        gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3512,
                       "CCompressBufferThread::Init failed (m_pOctStrm = %d) \n", rc);
        return false;
      }
      if ((rc = NewInflate(&m_pZlibStrmd)) != 0) {
        gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3513,
                       "CCompressBufferThread::Init failed (m_pZlibStrmd = %d) \n", rc);
        return false;
      }
      break;
    // Mode 3 needs three streams, as it gets an inflate stream of both names. If the third fails,
    // the two Oct streams already exist and are left to the destructor.
    case 3:
      if ((rc = NewDeflate(&m_pOctStrm)) != 0) {
        gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3514,
                       "CCompressBufferThread::Init failed (m_pOctStrm = %d) \n", rc);
        return false;
      }
      if ((rc = NewInflate(&m_pOctStrmd)) != 0) {
        gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3515,
                       "CCompressBufferThread::Init failed (m_pOctStrmd = %d) \n", rc);
        return false;
      }
      if ((rc = NewInflate(&m_pZlibStrmd)) != 0) {
        gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3516,
                       "CCompressBufferThread::Init failed (m_pZlibStrmd = %d) \n", rc);
        return false;
      }
      break;
    default:
      // Without streams every task would work on null streams: refuse.
      gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3517,
                     "CCompressBufferThread::Init failed (workingMode = %d) \n",
                     static_cast<int>(ZlibWrapper::workingMode_));
      return false;
  }
  // The size stays 0 until the streams are ready. The new bytes are uninitialised, so a task must
  // write to a buffer before reading it.
  m_WorkBufSize = kWorkBufSize;
  m_pWorkBuf1 = new u8[m_WorkBufSize];
  m_pWorkBuf2 = new u8[m_WorkBufSize];
  m_pWorkBuf3 = new u8[m_WorkBufSize];
  return true;
}
