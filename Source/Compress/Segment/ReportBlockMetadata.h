// ReportBlockMetadata: the diagnostic report written into the engine log when a
// data block inflates to fewer bytes than its index promises. It walks the log
// headers of the inflated output and shows the input bytes around the point
// where the inflate stopped. It only reads and logs.
//
// Owns a flat copy of at most kCopyLimit bytes of the inflated output (none
// when built with noCopy). Borrows the input stream, which must live until
// printLogMessages has run; the page chain is read only in the constructor.
// The walk covers only the bytes copied, and the input dumps only bytes inside
// [input, input + input length), so the report never reads past what exists.
#pragma once

#include "Buffer/PagePool.h"
#include "SysUtils/SysTypes.h"

class ReportBlockMetadata {
 public:
  // Size of the output copy; a longer output is walked up to this length.
  static constexpr u32 kCopyLimit = 0xF0000;

  // `firstPage` is the output's page chain (may be null), `input` the block's
  // deflate stream of `inputLen` bytes, `inputUsed` / `outputLen` the inflate
  // stream's totals. With noCopy (padding mode) nothing is copied.
  ReportBlockMetadata(const PagePool::Page* firstPage, const u8* input, u32 inputLen, u32 inputUsed,
                      u32 outputLen, bool noCopy);
  ~ReportBlockMetadata();
  ReportBlockMetadata(const ReportBlockMetadata&) = delete;
  ReportBlockMetadata& operator=(const ReportBlockMetadata&) = delete;

  // Writes the report (group LOGFS, level 1, no number); writes nothing when
  // no copy was made.
  void printLogMessages() const;

  // Bytes of the output that the copy holds.
  u32 CopiedLen() const { return m_CopiedLen; }

  const u8* m_pInput;
  u8* m_pOutputCopy = nullptr;
  u32 m_OutputLen;
  u32 m_InputUsed;
  u32 m_InputLen;

 private:
  u32 m_CopiedLen = 0;
};
