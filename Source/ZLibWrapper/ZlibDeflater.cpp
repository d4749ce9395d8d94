#include "ZLibWrapper/ZlibDeflater.h"

#include <cstring>

namespace {

// Tuning of the levels 0..9: good match length, lazy match limit, nice match
// length, chain limit. A stream keeps the row of the level it was initialised
// or last reset with, whatever level its calls select.
struct TuningRow {
  int good;
  int lazy;
  int nice;
  int chain;
};
constexpr TuningRow kRows[10] = {
    {0, 0, 0, 0},        {4, 4, 8, 4},         {4, 5, 16, 8},      {4, 6, 32, 32},
    {4, 4, 16, 16},      {8, 16, 32, 32},      {8, 16, 128, 128},  {8, 32, 128, 256},
    {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

// Fast matching on zlib's level-1 matcher: only the newest candidate of a hash
// is tried (chain 1), nothing inside a match is inserted (lazy 0), a match runs
// as far as it can (nice 258), and the chain is never shortened (good 258).
constexpr TuningRow kFastMatching = {258, 0, 258, 1};

// The order zlib gives flush values when it compares them.
int FlushRank(int flush) { return flush * 2 - (flush > 4 ? 9 : 0); }

// Bits of an empty fixed-code block that is not the last: header 0 + 01, then
// the seven zero bits of the end-of-block code.
constexpr int kEmptyFixedBlockBits = 10;
constexpr int kEmptyFixedBlockValue = 2;

}  // namespace

int ZlibDeflater::dMode = 0;

int z_setDetectionMode(int mode) {
  ZlibDeflater::dMode = mode;
  return 1;
}

ZlibDeflater::ZlibDeflater()
    : m_Initialised(false),
      m_Wrap(kRaw),
      m_WindowBits(0),
      m_LevelInForce(0),
      m_RowLevel(0),
      m_Status(kInit),
      m_LastFlush(0),
      m_InnerLastFlush(-2),
      m_Check(0),
      m_SymbolsEmpty(true),
      m_Called(false),
      m_RawLevel(1),
      m_RawStrategy(Z_DEFAULT_STRATEGY),
      m_Pending{},
      m_PendingLen(0),
      m_PendingPos(0) {}

int ZlibDeflater::Init(z_stream* strm, int level, int method, int windowBits, int memLevel,
                       int strategy) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  strm->msg = nullptr;
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  Wrap wrap;
  int bits;
  if (windowBits < 0) {
    wrap = kRaw;
    bits = windowBits < -15 ? 0 : -windowBits;
  } else if (windowBits < 16) {
    wrap = kZlib;
    bits = windowBits;
  } else if (windowBits < 32) {
    wrap = kGzip;
    bits = windowBits - 16;
  } else {
    wrap = kCheckless;
    bits = windowBits - 32;
  }
  if (memLevel < 1 || memLevel > MAX_MEM_LEVEL || method != Z_DEFLATED || bits < 8 ||
      bits > 15 || level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED) {
    return Z_STREAM_ERROR;
  }
  if (bits == 8) bits = 9;  // 256-byte windows are not supported; zlib does the same
  if (m_Initialised) End(strm);
  // The raw deflate starts as type 0 (level 1, default strategy); every call
  // sets level and strategy anew.
  const int rc = deflateInit2(strm, 1, Z_DEFLATED, -bits, memLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return rc;
  m_Initialised = true;
  m_Wrap = wrap;
  m_WindowBits = bits;
  m_LevelInForce = level;
  m_RawLevel = 1;
  m_RawStrategy = Z_DEFAULT_STRATEGY;
  return Reset(strm);
}

int ZlibDeflater::Reset(z_stream* strm) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  const int rc = deflateReset(strm);
  if (rc != Z_OK) return rc;
  m_Status = m_Wrap == kRaw ? kBusy : kInit;
  m_LastFlush = Z_NO_FLUSH;
  m_InnerLastFlush = -2;  // what the installed zlib's reset leaves
  m_SymbolsEmpty = true;
  m_Called = false;
  m_RowLevel = m_LevelInForce;
  m_PendingLen = m_PendingPos = 0;
  switch (m_Wrap) {
    case kGzip: m_Check = static_cast<u32>(crc32(0L, Z_NULL, 0)); break;
    case kCheckless: m_Check = 0; break;
    default: m_Check = static_cast<u32>(adler32(0L, Z_NULL, 0)); break;
  }
  strm->adler = m_Check;
  return Z_OK;
}

int ZlibDeflater::End(z_stream* strm) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  int rc = deflateEnd(strm);
  m_Initialised = false;
  // A raw stream counts as started from its reset: ending it unfinished is
  // "freed prematurely" even before the first call.
  if (rc == Z_OK && m_Wrap == kRaw && m_Status == kBusy && !m_Called) rc = Z_DATA_ERROR;
  return rc;
}

int ZlibDeflater::Fail(z_stream* strm, int code) {
  strm->msg = const_cast<char*>(zError(code));
  return code;
}

void ZlibDeflater::QueueHeader(int level, int strategy) {
  m_PendingLen = m_PendingPos = 0;
  if (m_Wrap == kGzip) {
    const u8 xfl = level == 9 ? 2 : ((strategy >= Z_HUFFMAN_ONLY || level < 2) ? 4 : 0);
    const u8 header[10] = {0x1F, 0x8B, Z_DEFLATED, 0, 0, 0, 0, 0, xfl, 0x03 /* Unix */};
    std::memcpy(m_Pending, header, sizeof(header));
    m_PendingLen = sizeof(header);
    m_Check = static_cast<u32>(crc32(0L, Z_NULL, 0));
    return;
  }
  u32 header = (Z_DEFLATED + ((m_WindowBits - 8) << 4)) << 8;
  u32 levelFlags;
  if (strategy >= Z_HUFFMAN_ONLY || level < 2) {
    levelFlags = 0;
  } else if (level < 6) {
    levelFlags = 1;
  } else if (level == 6) {
    levelFlags = 2;
  } else {
    levelFlags = 3;
  }
  header |= levelFlags << 6;
  header += 31 - (header % 31);
  m_Pending[0] = static_cast<u8>(header >> 8);
  m_Pending[1] = static_cast<u8>(header);
  m_PendingLen = 2;
  m_Check = static_cast<u32>(adler32(0L, Z_NULL, 0));
}

void ZlibDeflater::QueueTrailer(const z_stream* strm) {
  m_PendingLen = m_PendingPos = 0;
  if (m_Wrap == kGzip) {
    const u32 size = static_cast<u32>(strm->total_in);
    for (int i = 0; i < 4; ++i) m_Pending[i] = static_cast<u8>(m_Check >> (8 * i));
    for (int i = 0; i < 4; ++i) m_Pending[4 + i] = static_cast<u8>(size >> (8 * i));
    m_PendingLen = 8;
    return;
  }
  for (int i = 0; i < 4; ++i) m_Pending[i] = static_cast<u8>(m_Check >> (24 - 8 * i));
  m_PendingLen = 4;
}

void ZlibDeflater::FlushPending(z_stream* strm) {
  u32 n = m_PendingLen - m_PendingPos;
  if (n > strm->avail_out) n = strm->avail_out;
  if (n == 0) return;
  std::memcpy(strm->next_out, m_Pending + m_PendingPos, n);
  strm->next_out += n;
  strm->avail_out -= n;
  strm->total_out += n;
  m_PendingPos += n;
}

void ZlibDeflater::Configure(z_stream* strm, int level, int strategy, bool fullMatching) {
  if (level != m_RawLevel || strategy != m_RawStrategy) {
    // The installed zlib ends the current block before it changes the block
    // function or strategy of a stream that has started; the input of this
    // call is held back so that it is compressed with the new setting.
    const uInt heldBack = strm->avail_in;
    strm->avail_in = 0;
    const bool started = m_InnerLastFlush != -2;
    const int rc = deflateParams(strm, level, strategy);
    strm->avail_in = heldBack;
    if (started) m_InnerLastFlush = strm->avail_out == 0 ? -1 : Z_BLOCK;
    if (rc == Z_OK) {
      m_RawLevel = level;
      m_RawStrategy = strategy;
    }
  }
  const TuningRow& row = (m_RawLevel == 1 && !fullMatching) ? kFastMatching : kRows[m_RowLevel];
  deflateTune(strm, row.good, row.lazy, row.nice, row.chain);
}

int ZlibDeflater::Deflate(z_stream* strm, int flush, u32 type, bool fullMatching) {
  if (strm == nullptr || !m_Initialised || flush > Z_FINISH || flush < 0) return Z_STREAM_ERROR;
  if (strm->next_out == nullptr || (strm->next_in == nullptr && strm->avail_in != 0) ||
      (m_Status == kTrailer && flush != Z_FINISH)) {
    return Fail(strm, Z_STREAM_ERROR);
  }
  if (strm->avail_out == 0) return Fail(strm, Z_BUF_ERROR);
  const int oldFlush = m_LastFlush;
  m_LastFlush = flush;

  // The type sets level and strategy anew on every call.
  int level = 1;
  int strategy = Z_DEFAULT_STRATEGY;
  if (type == 1 || type == 2) {
    strategy = Z_HUFFMAN_ONLY;
  } else if (type != 0) {
    level = 4;
  }
  m_LevelInForce = level;

  if (m_Status == kInit) {
    QueueHeader(level, strategy);
    m_Status = kBusy;
    strm->adler = m_Check;
  }

  unsigned innerPending = 0;
  deflatePending(strm, &innerPending, nullptr);
  if (!PendingEmpty() || innerPending != 0) {
    FlushPending(strm);
    if (strm->avail_out == 0) {
      m_LastFlush = -1;
      return Z_OK;
    }
  } else if (strm->avail_in == 0 && flush <= oldFlush && flush != Z_FINISH) {
    return Fail(strm, Z_BUF_ERROR);
  }

  if (m_Status == kTrailer) {
    // Everything, trailer included, has been written once.
    if (strm->avail_in != 0) return Fail(strm, Z_BUF_ERROR);
    return Z_STREAM_END;
  }

  Configure(strm, level, strategy, fullMatching);

  // A sync or full flush with no symbols waiting still closes an empty fixed
  // block first in the engine's deflate; the installed zlib skips it.
  deflatePending(strm, &innerPending, nullptr);
  const bool innerRefuses = innerPending == 0 && strm->avail_in == 0 &&
                            FlushRank(flush) <= FlushRank(m_InnerLastFlush);
  if (m_SymbolsEmpty && strm->avail_in == 0 && !innerRefuses &&
      (flush == Z_SYNC_FLUSH || flush == Z_FULL_FLUSH)) {
    deflatePrime(strm, kEmptyFixedBlockBits, kEmptyFixedBlockValue);
  }

  const Bytef* inBefore = strm->next_in;
  const uLong totalInBefore = strm->total_in;
  const int rc = deflate(strm, flush);
  m_Called = true;
  const uLong consumed = strm->total_in - totalInBefore;
  if (consumed != 0) {
    m_SymbolsEmpty = false;
    switch (m_Wrap) {
      case kZlib: m_Check = static_cast<u32>(adler32(m_Check, inBefore, static_cast<uInt>(consumed))); break;
      case kGzip: m_Check = static_cast<u32>(crc32(m_Check, inBefore, static_cast<uInt>(consumed))); break;
      case kCheckless: m_Check = 0; break;
      case kRaw: break;
    }
  }
  strm->adler = m_Check;
  if (rc != Z_OK && rc != Z_STREAM_END) return rc;

  m_InnerLastFlush = flush;
  if (flush == Z_FINISH) {
    m_SymbolsEmpty = false;
  } else if (flush != Z_NO_FLUSH && strm->avail_in == 0 && strm->avail_out != 0) {
    m_SymbolsEmpty = true;  // the block function ran to its end and closed the block
  }
  if (rc == Z_OK) {
    if (strm->avail_out == 0) m_LastFlush = m_InnerLastFlush = -1;
    return Z_OK;
  }

  // The raw stream has ended and all of it has been written.
  m_Status = kTrailer;
  if (m_Wrap == kRaw) return Z_STREAM_END;
  QueueTrailer(strm);
  FlushPending(strm);
  return PendingEmpty() ? Z_STREAM_END : Z_OK;
}
