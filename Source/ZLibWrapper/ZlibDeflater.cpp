/*
 * Runs the compressing side of a z_stream: it frames the data (raw, zlib, gzip or check-less) and
 * leaves matching and coding to the matcher and the trees. Init must come first, as it builds the
 * State that the other calls need; Reset starts a new stream in the same memory. Deflate then
 * writes the header, lets Compress take input and adds the trailer. All of it goes through State's
 * one output buffer, which CopyOut empties into the caller's space as room allows. m_Status
 * follows the stream from kInit through kBusy to kFinish, and m_LastFlush carries the previous
 * call's flush into the next.
 */
#include "ZLibWrapper/ZlibDeflater.h"

#include <new>

#include "ZLibWrapper/DeflateMatcher.h"
#include "ZLibWrapper/DeflateOutput.h"
#include "ZLibWrapper/DeflateTrees.h"

// The matcher is given the trees and the buffer, the trees the buffer, so the members are declared
// in the order in which they are needed.
struct ZlibDeflater::State {
  State() : trees(&out), matcher(&trees, &out) {}
  // Passes the new object's own buffer and trees; a memberwise copy would keep whatever addresses
  // the source's parts hold.
  State(const State& other)
      : out(other.out), trees(other.trees, &out), matcher(other.matcher, &trees, &out) {}
  DeflateOutput out;
  DeflateTrees trees;
  DeflateMatcher matcher;
};

namespace {

// Which block function a level runs: 0 stored, 1 greedy, 2 lazy.
int BlockFunction(int level) { return level == 0 ? 0 : level < 4 ? 1 : 2; }

}  // namespace

// One value for the whole process, not one per stream; Params reads it when it has to flush.
int ZlibDeflater::dMode = 0;

int z_setDetectionMode(int mode) {
  ZlibDeflater::dMode = mode;
  return 1;
}

// Holds no State yet: until Init succeeds, Reset, Deflate and End answer Z_STREAM_ERROR.
ZlibDeflater::ZlibDeflater()
    : m_Wrap(kRaw),
      m_WindowBits(0),
      m_Level(1),
      m_Strategy(Z_DEFAULT_STRATEGY),
      m_Status(kInit),
      m_LastFlush(Z_NO_FLUSH),
      m_TrailerDone(false),
      m_MemLevel(8),
      m_GzHead(nullptr) {}

ZlibDeflater::~ZlibDeflater() = default;

// windowBits carries both framing and window size: -15 is raw, 15 zlib, 31 (16 + 15) gzip and 47
// (32 + 15) check-less, each with a 32 KiB window.
int ZlibDeflater::Init(z_stream* strm, int level, int method, int windowBits, int memLevel,
                       int strategy) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  strm->msg = nullptr;
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  Wrap wrap;
  int bits;
  if (windowBits < 0) {
    wrap = kRaw;
    // Anything below -15 becomes 0, which the range check below refuses; this also avoids negating
    // the smallest int, which would overflow.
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
  if (memLevel < 1 || memLevel > MAX_MEM_LEVEL || method != Z_DEFLATED || bits < 8 || bits > 15 ||
      level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED) {
    return Z_STREAM_ERROR;
  }
  if (bits == 8) bits = 9;  // 256-byte windows are not supported
  // The old State goes before the new one is built, so after Z_MEM_ERROR the stream has none.
  // Refused parameters return earlier and leave the old one in place.
  m_State.reset();
  try {
    // Built in a local, so that an allocation failing halfway frees the parts already made and
    // m_State stays empty.
    auto state = std::make_unique<State>();
    // With memLevel 8 this is 1 << 14 = 16384 symbols, and 65536 bytes are reserved for output.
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
  m_MemLevel = memLevel;
  m_GzHead = nullptr;
  return Reset(strm);
}

// Keeps the memory, framing, level, strategy and gzip header pointer; only the progress of the
// stream starts over.
int ZlibDeflater::Reset(z_stream* strm) {
  if (strm == nullptr || m_State == nullptr) return Z_STREAM_ERROR;
  strm->total_in = strm->total_out = 0;
  strm->msg = nullptr;
  strm->data_type = Z_UNKNOWN;
  m_State->out.Clear();
  m_TrailerDone = false;
  // A raw stream has no header to write and so starts out busy.
  m_Status = m_Wrap == kRaw ? kBusy : kInit;
  switch (m_Wrap) {
    case kGzip:
      strm->adler = crc32(0L, Z_NULL, 0);
      break;
    case kCheckless:
      strm->adler = 0;
      break;
    default:
      strm->adler = adler32(0L, Z_NULL, 0);
      break;
  }
  m_LastFlush = Z_NO_FLUSH;
  m_State->trees.Start();
  // Read input updates the check of the mode: Adler-32, CRC-32, 0, or none.
  static constexpr DeflateMatcher::CheckKind kChecks[] = {
      DeflateMatcher::kNoCheck, DeflateMatcher::kAdler, DeflateMatcher::kCrc,
      DeflateMatcher::kZeroCheck};
  // The table is indexed by m_Wrap, so its order has to follow the values of the Wrap enumerators.
  m_State->matcher.Start(m_Level, kChecks[m_Wrap]);
  return Z_OK;
}

int ZlibDeflater::End(z_stream* strm) {
  if (strm == nullptr || m_State == nullptr) return Z_STREAM_ERROR;
  m_State.reset();
  // Z_DATA_ERROR says that the stream was dropped before its finish; the State is freed all the
  // same.
  return m_Status == kBusy ? Z_DATA_ERROR : Z_OK;
}

int ZlibDeflater::Fail(z_stream* strm, int code) {
  strm->msg = const_cast<char*>(zError(code));
  return code;
}

// Puts the header into the output buffer only; Deflate copies it out. The status changes first, so
// the header is written once per stream.
void ZlibDeflater::WriteHeader(z_stream* strm) {
  DeflateOutput& out = m_State->out;
  m_Status = kBusy;
  if (m_Wrap == kGzip) {
    const u8 xfl = m_Level == 9 ? 2 : ((m_Strategy >= Z_HUFFMAN_ONLY || m_Level < 2) ? 4 : 0);
    const gz_header* head = m_GzHead;
    if (head == nullptr) {
      const u8 header[10] = {0x1F, 0x8B, Z_DEFLATED, 0, 0, 0, 0, 0, xfl, 0x03 /* Unix */};
      out.PutBytes(header, sizeof(header));
      strm->adler = crc32(0L, Z_NULL, 0);
      return;
    }
    // Remembers where the header begins, so that its CRC leaves out anything already pending.
    const size_t start = out.pending();
    const u32 time = static_cast<u32>(head->time);
    // One bit per optional field: a name (8) with a header CRC (2) gives 10.
    const u8 flags = static_cast<u8>(
        (head->text ? 1 : 0) + (head->hcrc ? 2 : 0) + (head->extra != Z_NULL ? 4 : 0) +
        (head->name != Z_NULL ? 8 : 0) + (head->comment != Z_NULL ? 16 : 0));
    const u8 fixed[10] = {0x1F,
                          0x8B,
                          Z_DEFLATED,
                          flags,
                          static_cast<u8>(time),
                          static_cast<u8>(time >> 8),
                          static_cast<u8>(time >> 16),
                          static_cast<u8>(time >> 24),
                          xfl,
                          static_cast<u8>(head->os)};
    out.PutBytes(fixed, sizeof(fixed));
    if (head->extra != Z_NULL) {
      out.PutShortLsb(head->extra_len);
      // Masked to what the 16-bit length field can hold: an extra_len of 70000 copies 4464 bytes.
      out.PutBytes(head->extra, head->extra_len & 0xFFFF);
    }
    // Name and comment with their terminating zero.
    for (const Bytef* text : {head->name, head->comment}) {
      if (text == Z_NULL) continue;
      const Bytef* p = text;
      do out.PutByte(*p);
      while (*p++ != 0);
    }
    if (head->hcrc) {
      // Reads the header back from the pending bytes, so nothing may be copied out between start
      // and here.
      const u32 crc = static_cast<u32>(
          crc32(0L, out.PendingBytes() + start, static_cast<uInt>(out.pending() - start)));
      out.PutShortLsb(crc & 0xFFFF);
    }
    strm->adler = crc32(0L, Z_NULL, 0);
    return;
  }
  // For a 15-bit window this is 0x7800. Level 1 adds no level bits, level 4 adds 0x40.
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
  // A dictionary is named by the check value it left.
  const bool dictionary = m_State->matcher.strStart() != 0;
  if (dictionary) header |= 0x20;
  // Makes the two bytes a multiple of 31, as zlib's header requires: 0x7800 leaves 30 and becomes
  // 0x7801, 0x7840 leaves 1 and becomes 0x785E. The sum fits the low five bits, which are still
  // zero.
  header += 31 - (header % 31);
  out.PutShortMsb(header);
  if (dictionary) {
    out.PutShortMsb(static_cast<u32>(strm->adler >> 16));
    out.PutShortMsb(static_cast<u32>(strm->adler & 0xFFFF));
  }
  // The field held the dictionary's check until now, so it may start over for the data only after
  // that was written.
  strm->adler = adler32(0L, Z_NULL, 0);
}

// gzip takes the CRC and the input size modulo 2^32, low byte first; the other framings take the
// check alone, high byte first. Deflate does not call this for a raw stream.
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

// True means that Deflate must return Z_OK at once, because more input or output space is needed;
// false lets it go on to the trailer.
bool ZlibDeflater::Compress(z_stream* strm, int flush, bool fullMatching) {
  State& s = *m_State;
  const DeflateMatcher::BlockState state =
      m_Level >= 4 ? s.matcher.Lazy(strm, flush, m_Strategy)
                   : s.matcher.Greedy(strm, flush, fullMatching, m_Strategy);
  if (state == DeflateMatcher::kFinishStarted || state == DeflateMatcher::kFinishDone) {
    m_Status = kFinish;
  }
  if (state == DeflateMatcher::kNeedMore || state == DeflateMatcher::kFinishStarted) {
    // Deflate compares its flush with this value, and no valid flush is as low as -1.
    if (strm->avail_out == 0) m_LastFlush = -1;  // no buffer error on the next call
    return true;
  }
  if (state == DeflateMatcher::kBlockDone) {
    if (flush == Z_PARTIAL_FLUSH) {
      s.trees.Align();
    } else {
      s.trees.StoredBlock(nullptr, 0, false);  // the sync marker
      // With the hash forgotten, later matches do not reach back past a full flush, so a decoder
      // can start there.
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

// Each call first drains what is pending, then compresses, then finishes. The type picks the
// effort: 0 is level 1, 1 and 2 are level 1 with Huffman coding only, anything else is level 4.
int ZlibDeflater::Deflate(z_stream* strm, int flush, u32 type, bool fullMatching) {
  if (strm == nullptr || m_State == nullptr || flush > Z_FINISH || flush < 0) return Z_STREAM_ERROR;
  if (strm->next_out == nullptr || (strm->next_in == nullptr && strm->avail_in != 0) ||
      (m_Status == kFinish && flush != Z_FINISH)) {
    return Fail(strm, Z_STREAM_ERROR);
  }
  // Returns before m_LastFlush changes, so a call without output space does not count as a flush.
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
    // Nothing pending, no input and no stronger flush than last time: a second Z_SYNC_FLUSH in a
    // row ends here. Z_FINISH is exempt, so it can be repeated until the stream ends.
    return Fail(strm, Z_BUF_ERROR);
  }
  if (m_Status == kFinish && strm->avail_in != 0) return Fail(strm, Z_BUF_ERROR);

  // A flush runs the matcher even without input, so finishing an empty stream still produces its
  // last block. Once the status is kFinish, repeated calls only drain output.
  if (strm->avail_in != 0 || m_State->matcher.lookahead() != 0 ||
      (flush != Z_NO_FLUSH && m_Status != kFinish)) {
    if (Compress(strm, flush, fullMatching)) return Z_OK;
  }
  if (flush != Z_FINISH) return Z_OK;
  if (m_Wrap == kRaw || m_TrailerDone) return Z_STREAM_END;
  WriteTrailer(strm);
  out.CopyOut(strm);
  m_TrailerDone = true;  // written once, whatever the output space
  // When the trailer does not fit, the caller calls again with Z_FINISH; the rest is drained above
  // and m_TrailerDone then leads to Z_STREAM_END.
  return out.pending() != 0 ? Z_OK : Z_STREAM_END;
}

int ZlibDeflater::Params(z_stream* strm, int level, int strategy) {
  if (strm == nullptr || m_State == nullptr) return Z_STREAM_ERROR;
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  if (level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED) return Z_STREAM_ERROR;
  int rc = Z_OK;
  // Going from level 1 to 6 changes greedy to lazy and flushes what was taken in so far; going
  // from 1 to 3 stays greedy and does not.
  if (BlockFunction(m_Level) != BlockFunction(level) && strm->total_in != 0) {
    rc = Deflate(strm, Z_PARTIAL_FLUSH, 0, dMode != 0);
  }
  if (m_Level != level) {
    m_Level = level;
    m_State->matcher.LoadRow(level);
  }
  // Set whatever the flush returned, which rc only reports. The next Deflate call picks level and
  // strategy by its type again.
  m_Strategy = strategy;
  return rc;
}

int ZlibDeflater::SetDictionary(z_stream* strm, const u8* dictionary, u32 length) {
  if (strm == nullptr || m_State == nullptr || dictionary == nullptr || m_Wrap == kGzip)
    return Z_STREAM_ERROR;
  // Framed streams only before their header; a raw one before its first input,
  // whose window the history would otherwise overwrite.
  if (m_Wrap != kRaw ? m_Status != kInit
                     : strm->total_in != 0 || m_State->matcher.lookahead() != 0 ||
                           m_State->matcher.strStart() != 0)
    return Z_STREAM_ERROR;
  // Continues from the start value Reset left; WriteHeader then stores the result as the
  // dictionary's identifier.
  if (m_Wrap == kZlib) strm->adler = adler32(strm->adler, dictionary, length);
  if (m_Wrap == kCheckless) strm->adler = 0;
  m_State->matcher.SetDictionary(dictionary, length);
  return Z_OK;
}

// Replaces every field of dest, its state pointer included. If memory runs out, dest is already
// overwritten and `into` is left without a State.
int ZlibDeflater::Copy(z_stream* dest, ZlibDeflater* into, const z_stream* source) const {
  if (dest == nullptr || into == nullptr || source == nullptr || m_State == nullptr)
    return Z_STREAM_ERROR;
  if (into == this) return Z_OK;
  *dest = *source;
  into->m_State.reset();
  try {
    into->m_State = std::make_unique<State>(*m_State);
  } catch (const std::bad_alloc&) {
    return Z_MEM_ERROR;
  }
  into->m_Wrap = m_Wrap;
  into->m_WindowBits = m_WindowBits;
  into->m_Level = m_Level;
  into->m_Strategy = m_Strategy;
  into->m_Status = m_Status;
  into->m_LastFlush = m_LastFlush;
  into->m_TrailerDone = m_TrailerDone;
  into->m_MemLevel = m_MemLevel;
  // Only the pointer is copied, so both streams read the same gz_header.
  into->m_GzHead = m_GzHead;
  return Z_OK;
}

// For 100000 bytes, the default window and memLevel give 100000 + 24 + 6 + 11 = 100041; other
// settings use the conservative figure.
u64 ZlibDeflater::Bound(const z_stream* strm, u64 sourceLen) const {
  // Both bounds hold the six bytes of a zlib header and trailer.
  const u64 conservative = sourceLen + ((sourceLen + 7) >> 3) + ((sourceLen + 63) >> 6) + 11;
  if (strm == nullptr || m_State == nullptr) return conservative;
  const u64 bound = m_WindowBits == 15 && m_MemLevel == 8
                        ? sourceLen + (sourceLen >> 12) + (sourceLen >> 14) + 11
                        : conservative;
  u64 framing = 6;
  switch (m_Wrap) {
    case kRaw:
      framing = 0;
      break;
    case kGzip: {
      framing = 18;  // fixed header and trailer
      const gz_header* head = m_GzHead;
      if (head != nullptr) {
        if (head->extra != Z_NULL) framing += 2 + (head->extra_len & 0xFFFF);
        for (const Bytef* text : {head->name, head->comment}) {
          if (text == Z_NULL) continue;
          const Bytef* p = text;
          // Counts the closing zero too: a name of five characters adds six bytes.
          do ++framing;
          while (*p++ != 0);
        }
        if (head->hcrc) framing += 2;
      }
      break;
    }
    default:
      // Before the header is written, a nonzero position can only come from a dictionary, whose
      // identifier takes four bytes; afterwards input moves it as well.
      if (m_State->matcher.strStart() != 0 && m_Status == kInit) framing += 4;
      break;
  }
  // Never less than the reference's figure.
  return framing > 6 ? bound + (framing - 6) : bound;
}

int ZlibDeflater::Prime(z_stream* strm, int bits, int value) {
  if (strm == nullptr || m_State == nullptr || bits < 0 || bits > 16) return Z_STREAM_ERROR;
  // The bits join the pending output and reach the caller with a later Deflate call.
  m_State->out.Prime(bits, static_cast<u32>(value));
  return Z_OK;
}

int ZlibDeflater::Tune(z_stream* strm, int goodLength, int maxLazy, int niceLength, int maxChain) {
  if (strm == nullptr || m_State == nullptr) return Z_STREAM_ERROR;
  // The values pass without a range check and become unsigned, so callers must give non-negative
  // ones.
  m_State->matcher.Tune(static_cast<u32>(goodLength), static_cast<u32>(maxLazy),
                        static_cast<u32>(niceLength), static_cast<u32>(maxChain));
  return Z_OK;
}

int ZlibDeflater::SetHeader(z_stream* strm, gz_header* head) {
  if (strm == nullptr || m_State == nullptr || m_Wrap != kGzip) return Z_STREAM_ERROR;
  // Keeps the pointer, not a copy: the structure and its strings must live until the header is
  // written and as long as Bound may be called. Null brings back the plain ten-byte header.
  m_GzHead = head;
  return Z_OK;
}
