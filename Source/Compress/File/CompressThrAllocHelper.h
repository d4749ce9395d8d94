// CompressThrAllocHelper: the process's one set of compression-task resources.
//
// Owns, once init has built them: the deflate and inflate streams of the
// working mode (m_pZlibStrm / m_pOctStrm deflate, m_pZlibStrmd / m_pOctStrmd
// inflate; the "Oct" streams are zlib streams of kind 1 like the others), three
// work buffers of m_WorkBufSize bytes, the data classifier m_PreDecide and the
// current compression type of the load-last-block tasks. Tasks borrow the
// helper for the duration of one task and reset the streams they use first.
//
// Built by CCompressBufferThread::CallTask at the process's first task and
// kept until the process exits; the destructor frees everything that exists.
#pragma once

#include "SysUtils/SysTypes.h"
#include "ZLibWrapper/preDecide.h"

class vb_z_stream;

class CompressThrAllocHelper {
 public:
  // Size of each work buffer: 128 KiB and 16 bytes.
  static constexpr u32 kWorkBufSize = 0x20010;

  // Classifier (256, 16, 0.9, 32, 8), compression type 3, no streams, no
  // buffers, m_WorkBufSize 0.
  CompressThrAllocHelper();
  ~CompressThrAllocHelper();
  CompressThrAllocHelper(const CompressThrAllocHelper&) = delete;
  CompressThrAllocHelper& operator=(const CompressThrAllocHelper&) = delete;

  // Builds the streams of ZlibWrapper::workingMode_ and then the work buffers.
  // True when all of them exist. False after a failed stream initialisation
  // (message 3510..3516 with the zlib code; later steps not taken) and for a
  // working mode outside 1..4, which no task could run with (message 3517).
  bool init();

  vb_z_stream* m_pZlibStrm = nullptr;
  vb_z_stream* m_pOctStrm = nullptr;
  vb_z_stream* m_pZlibStrmd = nullptr;
  vb_z_stream* m_pOctStrmd = nullptr;
  u8* m_pWorkBuf1 = nullptr;
  u8* m_pWorkBuf2 = nullptr;
  u8* m_pWorkBuf3 = nullptr;
  u32 m_WorkBufSize = 0;
  preDecide m_PreDecide;
  i32 m_CompressType = 3;

 private:
  // A new stream is stored in *slot, then initialised; returns the zlib code
  // of the initialisation.
  static int NewDeflate(vb_z_stream** slot);
  static int NewInflate(vb_z_stream** slot);
};
