#include "ZLibWrapper/Isal/IsalInflater.h"

#include <algorithm>
#include <cstring>

#include "ZLibWrapper/ZlibInflater.h"

namespace {

// A zlib header that zlib would take here: deflate, a window of at most
// 32 KiB, no dictionary, its check bits right.
bool HeaderAcceptable(u8 cmf, u8 flg) {
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && (flg & 0x20) == 0 &&
         ((static_cast<u32>(cmf) << 8) | flg) % 31 == 0;
}

}  // namespace

IsalInflater::IsalInflater(bool checkless) : m_Checkless(checkless) {
  isal_inflate_init(&m_State);
  m_Kept.reserve(1u << 17);
  Restart();
}

void IsalInflater::Restart() {
  isal_inflate_reset(&m_State);
  m_State.crc_flag = ISAL_DEFLATE;
  m_State.hist_bits = 0;
  m_Phase = m_Checkless ? kHeader : kDecoding;
  m_LeftIn = nullptr;
  m_LeftAvail = 0;
  m_RegionStart = m_RegionEnd = m_Fence = nullptr;
  m_RegionOffset = 0;
  m_Kept.clear();
  m_Given = 0;
  m_TailLen = 0;
}

const Bytef* IsalInflater::LastFlushPoint(const Bytef* begin, const Bytef* end) {
  if (begin == nullptr || end - begin < 4) return nullptr;
  const Bytef* limit = end;
  while (limit - begin >= 4) {
    // The last 0xFF that could close a marker, then the three bytes before it.
    const void* hit = memrchr(begin + 3, 0xFF, static_cast<size_t>(limit - (begin + 3)));
    if (hit == nullptr) return nullptr;
    const Bytef* last = static_cast<const Bytef*>(hit);
    if (last[-1] == 0xFF && last[-2] == 0 && last[-3] == 0) return last + 1;
    limit = last;
  }
  return nullptr;
}

int IsalInflater::Inflate(z_stream* strm, int flush, ZlibInflater& exact) {
  if (strm->next_out == Z_NULL || (strm->next_in == Z_NULL && strm->avail_in != 0))
    return Z_STREAM_ERROR;
  FollowInput(strm);
  const CallStart start{strm->next_in,  strm->avail_in,  strm->next_out, strm->avail_out,
                        strm->total_in, strm->total_out, strm->adler,    m_Kept.size()};
  // zlib's reading with no output space, and its other flush modes, are zlib's.
  const bool plain = flush != Z_FINISH && flush != Z_BLOCK && flush != Z_TREES;
  if (!plain || strm->avail_out == 0) return ZlibFromStart(strm, flush, exact, start);
  if (m_Phase == kHeader && !TakeHeader(strm)) return ZlibFromStart(strm, flush, exact, start);
  const int rc = Decode(strm, flush, exact, start);
  m_LeftIn = strm->next_in;
  m_LeftAvail = strm->avail_in;
  return rc;
}

// Input other than what the last call left is a new region: ISA-L may read it
// up to its last flush point, zlib the rest.
void IsalInflater::FollowInput(const z_stream* strm) {
  if (strm->next_in == m_LeftIn && strm->avail_in == m_LeftAvail) return;
  m_RegionStart = strm->next_in;
  m_RegionEnd = strm->next_in + strm->avail_in;
  m_RegionOffset = m_Kept.size();
  const Bytef* point = LastFlushPoint(m_RegionStart, m_RegionEnd);
  m_Fence = point != nullptr ? point : m_RegionStart;
}

bool IsalInflater::TakeHeader(z_stream* strm) {
  if (strm->avail_in < 2 || !HeaderAcceptable(strm->next_in[0], strm->next_in[1])) return false;
  Keep(strm->next_in, 2);
  strm->next_in += 2;
  strm->avail_in -= 2;
  strm->total_in += 2;
  if (m_Fence < strm->next_in) m_Fence = strm->next_in;
  m_Phase = kDecoding;
  return true;
}

int IsalInflater::Decode(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start) {
  for (;;) {
    if (!RunIsal(strm)) return ZlibFromStart(strm, flush, exact, start);
    const bool atFence = strm->next_in == m_Fence;
    const bool fenceInside = m_Fence != m_RegionEnd;
    if (strm->avail_out == 0) {
      // Having filled the output, zlib reads on to the next byte it would
      // give: behind the fence that reading is zlib's own.
      if (atFence && fenceInside && BetweenBlocks())
        return ZlibFromFence(strm, flush, exact, start);
      return Z_OK;
    }
    // Output space is left: ISA-L has used what it was given.
    if (!atFence) return ZlibFromStart(strm, flush, exact, start);
    if (!BetweenBlocks()) {
      if (fenceInside) {
        // The bytes only looked like a flush point: ISA-L reads on.
        m_Fence = m_RegionEnd;
        continue;
      }
      // The input ends inside a block: zlib gives every symbol that is whole.
      return ZlibFromStart(strm, flush, exact, start);
    }
    if (fenceInside) return ZlibFromFence(strm, flush, exact, start);
    return Progressed(strm, start) ? Z_OK : Z_BUF_ERROR;
  }
}

// One isal_inflate over the input up to the fence; false when ISA-L reported
// anything but progress.
bool IsalInflater::RunIsal(z_stream* strm) {
  inflate_state& s = m_State;
  s.next_in = strm->next_in;
  s.avail_in = static_cast<uint32_t>(m_Fence - strm->next_in);
  s.next_out = strm->next_out;
  s.avail_out = strm->avail_out;
  const int rc = isal_inflate(&s);
  const size_t used = static_cast<size_t>(s.next_in - strm->next_in);
  const size_t made = static_cast<size_t>(s.next_out - strm->next_out);
  Keep(strm->next_in, used);
  Remember(strm->next_out, made);
  strm->next_in = s.next_in;
  strm->avail_in -= static_cast<uInt>(used);
  strm->total_in += used;
  strm->next_out = s.next_out;
  strm->avail_out -= static_cast<uInt>(made);
  strm->total_out += made;
  if (m_Checkless && made != 0) strm->adler = 0;
  return rc == ISAL_DECOMP_OK && s.block_state != ISAL_BLOCK_INPUT_DONE &&
         s.block_state != ISAL_BLOCK_FINISH;
}

// ISA-L stands between two blocks with nothing held back: every input byte
// it took is decoded and every output byte given.
bool IsalInflater::BetweenBlocks() const {
  const inflate_state& s = m_State;
  const bool noHeaderBegun =
      s.block_state == ISAL_BLOCK_NEW_HDR || (s.block_state == ISAL_BLOCK_HDR && s.tmp_in_size == 0);
  return noHeaderBegun && s.avail_in == 0 && s.read_in_length == 0 &&
         s.tmp_out_processed >= s.tmp_out_valid && s.copy_overflow_length == 0 &&
         s.write_overflow_len == 0 && s.write_overflow_lits == 0;
}

// zlib goes on from the fence, where ISA-L stopped between blocks, with the
// window of what was given; it answers the rest of this call and the stream.
int IsalInflater::ZlibFromFence(z_stream* strm, int flush, ZlibInflater& exact,
                                const CallStart& start) {
  u32 length = 0;
  const u8* window = Window(&length);
  if (window == nullptr) return ZlibFromStart(strm, flush, exact, start);
  m_Phase = kHandedOver;
  int rc = exact.ResumeZlib(strm, window, length, strm->total_in, strm->total_out);
  if (rc != Z_OK) return rc;
  rc = exact.InflateZlib(strm, flush);
  if (rc == Z_BUF_ERROR && Progressed(strm, start)) rc = Z_OK;
  return rc;
}

// zlib decodes the stream again from its first byte and answers this call as
// if it had decoded every call; it keeps the stream from then on.
int IsalInflater::ZlibFromStart(z_stream* strm, int flush, ZlibInflater& exact,
                                const CallStart& start) {
  m_Phase = kHandedOver;
  strm->next_in = start.nextIn;
  strm->avail_in = start.availIn;
  strm->next_out = start.nextOut;
  strm->avail_out = start.availOut;
  strm->total_in = start.totalIn;
  strm->total_out = start.totalOut;
  strm->adler = start.adler;
  // Nothing taken yet: zlib's state is the fresh one and simply takes over.
  if (start.kept == 0) return exact.InflateZlib(strm, flush);
  exact.RestartZlib(strm);
  size_t pos = 0;
  int rc = ReplayGivenOutput(strm, exact, start, &pos);
  if (strm->total_out < start.totalOut) {
    // zlib ends before the output given earlier: that end is its answer.
    PlaceInput(strm, pos);
    strm->next_out = start.nextOut;
    strm->avail_out = start.availOut;
    return rc;
  }
  rc = AnswerCall(strm, flush, exact, start, &pos);
  PlaceInput(strm, pos);
  return rc;
}

// The output given before this call, decoded again into a scratch area from
// the input taken before it; pos receives the kept bytes zlib used.
int IsalInflater::ReplayGivenOutput(z_stream* strm, ZlibInflater& exact, const CallStart& start,
                                    size_t* pos) {
  u8 scratch[16384];
  int rc = Z_OK;
  while (strm->total_out < start.totalOut) {
    strm->next_in = m_Kept.data() + *pos;
    strm->avail_in = static_cast<uInt>(start.kept - *pos);
    strm->next_out = scratch;
    strm->avail_out = static_cast<uInt>(std::min<uLong>(sizeof scratch, start.totalOut - strm->total_out));
    rc = exact.InflateZlib(strm, Z_NO_FLUSH);
    *pos = static_cast<size_t>(strm->next_in - m_Kept.data());
    // Z_OK always made progress; anything else ends the replay.
    if (rc != Z_OK) break;
  }
  return rc;
}

// This call, from where the replay stands: the rest of the kept input, then
// the caller's, one piece after the other as one stream of input.
int IsalInflater::AnswerCall(z_stream* strm, int flush, ZlibInflater& exact,
                             const CallStart& start, size_t* pos) {
  strm->next_out = start.nextOut;
  strm->avail_out = start.availOut;
  const uLong inBefore = strm->total_in;
  const uLong outBefore = strm->total_out;
  const size_t end = start.kept + start.availIn;
  int rc;
  for (;;) {
    Feed(strm, start, *pos);
    const uInt offered = strm->avail_in;
    rc = exact.InflateZlib(strm, flush);
    *pos += offered - strm->avail_in;
    const bool pieceUsedUp = strm->avail_in == 0 && strm->avail_out != 0;
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && pieceUsedUp && *pos < end) continue;
    break;
  }
  const bool progressed = strm->total_in != inBefore || strm->total_out != outBefore;
  if (rc == Z_BUF_ERROR && progressed && flush != Z_FINISH) rc = Z_OK;
  return rc;
}

// The input at position pos of the kept bytes followed by the caller's.
void IsalInflater::Feed(z_stream* strm, const CallStart& start, size_t pos) {
  if (pos < start.kept) {
    strm->next_in = m_Kept.data() + pos;
    strm->avail_in = static_cast<uInt>(start.kept - pos);
  } else {
    strm->next_in = start.nextIn + (pos - start.kept);
    strm->avail_in = start.availIn - static_cast<uInt>(pos - start.kept);
  }
}

// The caller's input fields for zlib standing at stream position pos: inside
// the current region where it is there, else at the region's start (the
// total says where zlib stands).
void IsalInflater::PlaceInput(z_stream* strm, size_t pos) const {
  const size_t inRegion = pos >= m_RegionOffset ? pos - m_RegionOffset : 0;
  strm->next_in = const_cast<Bytef*>(m_RegionStart) + inRegion;
  strm->avail_in = static_cast<uInt>(m_RegionEnd - strm->next_in);
}

void IsalInflater::Keep(const u8* data, size_t length) {
  if (length != 0) m_Kept.insert(m_Kept.end(), data, data + length);
}

void IsalInflater::Remember(const u8* data, size_t length) {
  m_Given += length;
  if (length >= kTail) {
    std::memcpy(m_Tail, data + length - kTail, kTail);
    m_TailLen = kTail;
    return;
  }
  const u32 keep = std::min<u32>(m_TailLen, kTail - static_cast<u32>(length));
  std::memmove(m_Tail, m_Tail + m_TailLen - keep, keep);
  std::memcpy(m_Tail + keep, data, length);
  m_TailLen = keep + static_cast<u32>(length);
}

// The last (at most 32 KiB) bytes given, in order, as ISA-L holds them
// between blocks; null when its buffer does not end with the bytes given.
const u8* IsalInflater::Window(u32* length) const {
  const u32 want = static_cast<u32>(std::min<u64>(m_Given, kWindow));
  const inflate_state& s = m_State;
  if (s.tmp_out_valid < 0 || static_cast<u32>(s.tmp_out_valid) < want) return nullptr;
  const u8* end = s.tmp_out_buffer + s.tmp_out_valid;
  if (std::memcmp(end - m_TailLen, m_Tail, m_TailLen) != 0) return nullptr;
  *length = want;
  return end - want;
}

bool IsalInflater::Progressed(const z_stream* strm, const CallStart& start) {
  return strm->total_in != start.totalIn || strm->total_out != start.totalOut;
}
