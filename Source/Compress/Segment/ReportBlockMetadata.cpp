/*
 * Flattens the paged output into one buffer at construction, so that the later report can step
 * from log header to log header without caring about page borders. Each header's length gives the
 * offset of the next one, and the walk stops at the end of the copy or at a log that runs past the
 * output. The input bytes around the stopping point are logged after the walk.
 */
#include "Compress/Segment/ReportBlockMetadata.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Compress/Format/LogHeader.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"

ReportBlockMetadata::ReportBlockMetadata(const PagePool::Page* firstPage, const u8* input,
                                         u32 inputLen, u32 inputUsed, u32 outputLen, bool noCopy)
    : m_pInput(input), m_OutputLen(outputLen), m_InputUsed(inputUsed), m_InputLen(inputLen) {
  if (noCopy) return;
  // Allocated before the test for empty output, so a report without output still reaches the input
  // dumps; a null pointer therefore means noCopy. The buffer is not zeroed, and only its first
  // m_CopiedLen bytes may be read.
  m_pOutputCopy = new u8[kCopyLimit];
  if (firstPage == nullptr || outputLen == 0) return;
  // The copy holds at most kCopyLimit bytes, whatever the output claims.
  const u32 wanted = std::min(outputLen, kCopyLimit);
  for (const PagePool::Page* page = firstPage; page != nullptr && m_CopiedLen < wanted;
       page = page->next()) {
    // The last page is usually needed only in part, and a chain that ends early leaves m_CopiedLen
    // below the wanted length.
    const u32 n = std::min(PagePool::Page::kDataBytes, wanted - m_CopiedLen);
    std::memcpy(m_pOutputCopy + m_CopiedLen, page->data(), n);
    m_CopiedLen += n;
  }
}

ReportBlockMetadata::~ReportBlockMetadata() {
  delete[] m_pOutputCopy;
  m_pOutputCopy = nullptr;
}

void ReportBlockMetadata::printLogMessages() const {
  if (m_pOutputCopy == nullptr) return;
  // The walk reads the copy only; a log or header that runs past the copy
  // but not past the output is left unreported rather than read.
  const u64 walkEnd = m_CopiedLen;
  // 64 bits wide, because a header's 32-bit length added to the offset could otherwise wrap and
  // send the walk backwards.
  u64 offset = 0;
  while (offset < walkEnd) {
    if (walkEnd - offset < LogHeader::kSize) {
      if (walkEnd < m_OutputLen) break;
      const std::string dump = StringUtils::Stream2HexAsciiConvert(
          m_pOutputCopy + offset, static_cast<unsigned>(walkEnd - offset), false);
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 0,
                     "less than a full LogHeader offset=%u length=%u data=%s\n",
                     static_cast<u32>(offset), m_OutputLen, dump.c_str());
      return;
    }
    const LogHeader header = LogHeader::FromBytes(m_pOutputCopy + offset);
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 0, "offset=%u version=%llu pos=%llu len=%u crc=0x%x\n",
                   static_cast<u32>(offset), static_cast<unsigned long long>(header.Version()),
                   static_cast<unsigned long long>(header.Pos()), header.Len(), header.Crc());
    const u64 next = offset + LogHeader::kSize + header.Len();
    if (next > m_OutputLen) {
      // Cannot go negative, since a full header was found inside the copy. An output of kSize + 10
      // bytes whose first log claims 50 bytes reports 10 out of 50.
      const u64 present = m_OutputLen - offset - LogHeader::kSize;
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 0,
                     "log data not fully uncompressed, uncompressed %llu bytes out of %u bytes\n",
                     static_cast<unsigned long long>(present), header.Len());
      break;
    }
    // This may lie beyond the copy while still inside the output; the loop condition then ends the
    // walk.
    offset = next;
  }
  // Only the input bytes that exist are shown.
  const u32 used = m_pInput != nullptr ? std::min(m_InputUsed, m_InputLen) : 0;
  // The dumps can be shorter than their labels say: with 2 of 10 input bytes used, the first shows
  // 2 bytes and the second the remaining 8.
  const u32 lastLen = std::min<u32>(used, 4);
  const u32 nextLen = m_pInput != nullptr ? std::min<u32>(m_InputLen - used, 16) : 0;
  const std::string last =
      lastLen != 0 ? StringUtils::Stream2HexAsciiConvert(m_pInput + used - lastLen, lastLen, false)
                   : std::string();
  const std::string following =
      nextLen != 0 ? StringUtils::Stream2HexAsciiConvert(m_pInput + used, nextLen, false)
                   : std::string();
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 0, "last 4 input bytes processed: %s\n", last.c_str());
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 0, "next 16 input bytes: %s\n", following.c_str());
}
