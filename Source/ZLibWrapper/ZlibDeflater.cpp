#include "ZLibWrapper/ZlibDeflater.h"

#include <new>

#include "ZLibWrapper/DeflateMatcher.h"
#include "ZLibWrapper/DeflateOutput.h"
#include "ZLibWrapper/DeflateTrees.h"

struct ZlibDeflater::State {
  State() : trees(&out), matcher(&trees, &out) {}
  DeflateOutput out;
  DeflateTrees trees;
  DeflateMatcher matcher;
};

namespace {

// Which block function a level runs: 0 stored, 1 greedy, 2 lazy.
int BlockFunction(int level) { return level == 0 ? 0 : level < 4 ? 1 : 2; }

}  // namespace

int ZlibDeflater::dMode = 0;

int z_setDetectionMode(int mode) {
  ZlibDeflater::dMode = mode;
  return 1;
}

ZlibDeflater::ZlibDeflater()
    : m_Wrap(kRaw),
      m_WindowBits(0),
      m_Level(1),
      m_Strategy(Z_DEFAULT_STRATEGY),
      m_Status(kInit),
      m_LastFlush(Z_NO_FLUSH),
      m_TrailerDone(false) {}

ZlibDeflater::~ZlibDeflater() = default;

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
  if (bits == 8) bits = 9;  // 256-byte windows are not supported
  m_State.reset();
  try {
    auto state = std::make_unique<State>();
    const u32 symbols = 1u << (memLevel + 6);
    state->matcher.Allocate(bits, memLevel);
    state->trees.Allocate(symbols);
    state->out.Reserve(4 * static_cast<size_t>(symbols));
    m_State = std::move(state);
  } catch (const std::bad_alloc&) {
    return Z_MEM_ERROR;
  }
  m_Wrap = wrap;
  m_WindowBits = bits;
  m_Level = level;
  m_Strategy = strategy;
  return Reset(strm);
}

int ZlibDeflater::Reset(z_stream* strm) {
  if (strm == nullptr || m_State == nullptr) return Z_STREAM_ERROR;
  strm->total_in = strm->total_out = 0;
  strm->msg = nullptr;
  strm->data_type = Z_UNKNOWN;
  m_State->out.Clear();
  m_TrailerDone = false;
  m_Status = m_Wrap == kRaw ? kBusy : kInit;
  switch (m_Wrap) {
    case kGzip: strm->adler = crc32(0L, Z_NULL, 0); break;
    case kCheckless: strm->adler = 0; break;
    default: strm->adler = adler32(0L, Z_NULL, 0); break;
  }
  m_LastFlush = Z_NO_FLUSH;
  m_State->trees.Start();
  // Read input updates the check of the mode: Adler-32, CRC-32, 0, or none.
  static constexpr DeflateMatcher::CheckKind kChecks[] = {
      DeflateMatcher::kNoCheck, DeflateMatcher::kAdler, DeflateMatcher::kCrc,
      DeflateMatcher::kZeroCheck};
  m_State->matcher.Start(m_Level, kChecks[m_Wrap]);
  return Z_OK;
}

int ZlibDeflater::End(z_stream* strm) {
  if (strm == nullptr || m_State == nullptr) return Z_STREAM_ERROR;
  m_State.reset();
  return m_Status == kBusy ? Z_DATA_ERROR : Z_OK;
}

int ZlibDeflater::Fail(z_stream* strm, int code) {
  strm->msg = const_cast<char*>(zError(code));
  return code;
}

void ZlibDeflater::WriteHeader(z_stream* strm) {
  DeflateOutput& out = m_State->out;
  m_Status = kBusy;
  if (m_Wrap == kGzip) {
    const u8 xfl = m_Level == 9 ? 2 : ((m_Strategy >= Z_HUFFMAN_ONLY || m_Level < 2) ? 4 : 0);
    const u8 header[10] = {0x1F, 0x8B, Z_DEFLATED, 0, 0, 0, 0, 0, xfl, 0x03 /* Unix */};
    out.PutBytes(header, sizeof(header));
    strm->adler = crc32(0L, Z_NULL, 0);
    return;
  }
  u32 header = (Z_DEFLATED + ((m_WindowBits - 8) << 4)) << 8;
  u32 levelFlags;
  if (m_Strategy >= Z_HUFFMAN_ONLY || m_Level < 2) {
    levelFlags = 0;
  } else if (m_Level < 6) {
    levelFlags = 1;
  } else if (m_Level == 6) {
    levelFlags = 2;
  } else {
    levelFlags = 3;
  }
  header |= levelFlags << 6;
  header += 31 - (header % 31);
  out.PutShortMsb(header);
  strm->adler = adler32(0L, Z_NULL, 0);
}

void ZlibDeflater::WriteTrailer(const z_stream* strm) {
  DeflateOutput& out = m_State->out;
  const u32 check = static_cast<u32>(strm->adler);
  if (m_Wrap == kGzip) {
    const u32 size = static_cast<u32>(strm->total_in);
    for (int i = 0; i < 4; ++i) out.PutByte(static_cast<u8>(check >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.PutByte(static_cast<u8>(size >> (8 * i)));
    return;
  }
  out.PutShortMsb(check >> 16);
  out.PutShortMsb(check & 0xFFFF);
}

bool ZlibDeflater::Compress(z_stream* strm, int flush, bool fullMatching) {
  State& s = *m_State;
  const DeflateMatcher::BlockState state =
      m_Level >= 4 ? s.matcher.Lazy(strm, flush, m_Strategy)
                   : s.matcher.Greedy(strm, flush, fullMatching, m_Strategy);
  if (state == DeflateMatcher::kFinishStarted || state == DeflateMatcher::kFinishDone) {
    m_Status = kFinish;
  }
  if (state == DeflateMatcher::kNeedMore || state == DeflateMatcher::kFinishStarted) {
    if (strm->avail_out == 0) m_LastFlush = -1;  // no buffer error on the next call
    return true;
  }
  if (state == DeflateMatcher::kBlockDone) {
    if (flush == Z_PARTIAL_FLUSH) {
      s.trees.Align();
    } else {
      s.trees.StoredBlock(nullptr, 0, false);  // the sync marker
      if (flush == Z_FULL_FLUSH) s.matcher.ClearHash();
    }
    s.out.CopyOut(strm);
    if (strm->avail_out == 0) {
      m_LastFlush = -1;
      return true;
    }
  }
  return false;
}

int ZlibDeflater::Deflate(z_stream* strm, int flush, u32 type, bool fullMatching) {
  if (strm == nullptr || m_State == nullptr || flush > Z_FINISH || flush < 0) return Z_STREAM_ERROR;
  if (strm->next_out == nullptr || (strm->next_in == nullptr && strm->avail_in != 0) ||
      (m_Status == kFinish && flush != Z_FINISH)) {
    return Fail(strm, Z_STREAM_ERROR);
  }
  if (strm->avail_out == 0) return Fail(strm, Z_BUF_ERROR);
  const int oldFlush = m_LastFlush;
  m_LastFlush = flush;

  // The type sets level and strategy anew on every call.
  m_Level = 1;
  m_Strategy = Z_DEFAULT_STRATEGY;
  if (type == 1 || type == 2) {
    m_Strategy = Z_HUFFMAN_ONLY;
  } else if (type != 0) {
    m_Level = 4;
  }

  DeflateOutput& out = m_State->out;
  if (m_Status == kInit) WriteHeader(strm);
  if (out.pending() != 0) {
    out.CopyOut(strm);
    if (strm->avail_out == 0) {
      m_LastFlush = -1;
      return Z_OK;
    }
  } else if (strm->avail_in == 0 && flush <= oldFlush && flush != Z_FINISH) {
    return Fail(strm, Z_BUF_ERROR);
  }
  if (m_Status == kFinish && strm->avail_in != 0) return Fail(strm, Z_BUF_ERROR);

  if (strm->avail_in != 0 || m_State->matcher.lookahead() != 0 ||
      (flush != Z_NO_FLUSH && m_Status != kFinish)) {
    if (Compress(strm, flush, fullMatching)) return Z_OK;
  }
  if (flush != Z_FINISH) return Z_OK;
  if (m_Wrap == kRaw || m_TrailerDone) return Z_STREAM_END;
  WriteTrailer(strm);
  out.CopyOut(strm);
  m_TrailerDone = true;  // written once, whatever the output space
  return out.pending() != 0 ? Z_OK : Z_STREAM_END;
}

int ZlibDeflater::Params(z_stream* strm, int level, int strategy) {
  if (strm == nullptr || m_State == nullptr) return Z_STREAM_ERROR;
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  if (level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED) return Z_STREAM_ERROR;
  int rc = Z_OK;
  if (BlockFunction(m_Level) != BlockFunction(level) && strm->total_in != 0) {
    rc = Deflate(strm, Z_PARTIAL_FLUSH, 0, dMode != 0);
  }
  if (m_Level != level) {
    m_Level = level;
    m_State->matcher.LoadRow(level);
  }
  m_Strategy = strategy;
  return rc;
}
