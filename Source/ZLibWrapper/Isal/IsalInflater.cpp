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

IsalInflater::IsalInflater(bool checkless) : m_Checkless(checkless), m_Calls(0) {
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
  m_LastGivenLen = 0;
  m_Check.valid = false;
  m_HaveCheckCodes = false;
  m_ReadingCheckHeader = false;
  m_RegionChangedBehind = false;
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
  ++m_Calls;
  FollowInput(strm);
  const CallStart start{strm->next_in,  strm->avail_in,  strm->next_out, strm->avail_out,
                        strm->total_in, strm->total_out, strm->adler,    m_Kept.size()};
  // zlib's reading with no output space, and its other flush modes, are zlib's.
  const bool plain = flush != Z_FINISH && flush != Z_BLOCK && flush != Z_TREES;
  // The input ended inside a block and every whole symbol was given: without
  // more input zlib makes no progress; with more, zlib goes on.
  if (m_Phase == kEnded && strm->avail_in == 0) return Z_BUF_ERROR;
  if (m_Phase == kEnded || !plain || strm->avail_out == 0)
    return ZlibFromCheckpoint(strm, flush, exact, start);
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
  if (m_Phase == kBehindCheckpoint) m_RegionChangedBehind = true;
  m_RegionStart = strm->next_in;
  m_RegionEnd = strm->next_in + strm->avail_in;
  m_RegionOffset = m_Kept.size();
  const Bytef* point = LastFlushPoint(m_RegionStart, m_RegionEnd);
  m_Fence = m_Phase == kBehindCheckpoint ? m_RegionEnd : point != nullptr ? point : m_RegionStart;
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
    if (!RunIsal(strm)) return ZlibFromCheckpoint(strm, flush, exact, start);
    const bool atFence = strm->next_in == m_Fence;
    const bool fenceInside = m_Fence != m_RegionEnd;
    if (atFence && m_ReadingCheckHeader) {
      TakeCheckCodes();
      continue;
    }
    if (atFence && fenceInside && m_Phase == kDecoding && BetweenBlocks()) {
      // The last flush point.
      if (PassCheckpoint(strm)) continue;
      return ZlibFromFence(strm, flush, exact, start);
    }
    if (strm->avail_out == 0) return Z_OK;
    // Output space is left: ISA-L has used what it was given.
    if (!atFence) return ZlibFromCheckpoint(strm, flush, exact, start);
    if (!BetweenBlocks()) {
      if (fenceInside) {
        // The bytes only looked like a flush point: ISA-L reads on.
        m_Fence = m_RegionEnd;
        continue;
      }
      // Inside a stored block ISA-L has copied every byte there is, as zlib
      // does; inside a coded one zlib gives every symbol that is whole.
      if (m_State.block_state == ISAL_BLOCK_TYPE0)
        return Progressed(strm, start) ? Z_OK : Z_BUF_ERROR;
      if (m_Phase == kBehindCheckpoint) return FinishBlock(strm, flush, exact, start);
      return ZlibFromCheckpoint(strm, flush, exact, start);
    }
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
  const bool noHeaderBegun = s.block_state == ISAL_BLOCK_NEW_HDR ||
                             (s.block_state == ISAL_BLOCK_HDR && s.tmp_in_size == 0);
  return noHeaderBegun && s.avail_in == 0 && s.read_in_length == 0 &&
         s.tmp_out_processed >= s.tmp_out_valid && s.copy_overflow_length == 0 &&
         s.write_overflow_len == 0 && s.write_overflow_lits == 0;
}

// At the last flush point, with everything given: the window and the
// position are kept, and the first block header behind it is read as zlib
// reads it; ISA-L then reads the same header (up to a fence at its end),
// whose codes are kept too. False when the rest is zlib's from here: a long
// rest, no window, a header that is not a whole one of a coded block, or one
// that zlib would refuse.
bool IsalInflater::PassCheckpoint(z_stream* strm) {
  const Bytef* fence = m_Fence;
  const size_t rest = static_cast<size_t>(m_RegionEnd - fence);
  if (rest > kLongestTail || !SaveCheckpoint(strm) || !m_BlockCodes.Read(fence, rest)) return false;
  m_Phase = kBehindCheckpoint;
  m_Fence = fence + (m_BlockCodes.HeaderBits() + 7) / 8;
  m_ReadingCheckHeader = true;
  return true;
}

// ISA-L has read the header behind the checkpoint: its codes are kept (none
// for a stored block); it reads on to the end of the input.
void IsalInflater::TakeCheckCodes() {
  m_ReadingCheckHeader = false;
  m_Fence = m_RegionEnd;
  m_HaveCheckCodes = m_State.block_state == ISAL_BLOCK_CODED;
  if (!m_HaveCheckCodes) return;
  std::memcpy(m_CheckCodes, &m_State.lit_huff_code, sizeof(m_State.lit_huff_code));
  std::memcpy(m_CheckCodes + sizeof(m_State.lit_huff_code), &m_State.dist_huff_code,
              sizeof(m_State.dist_huff_code));
}

bool IsalInflater::SaveCheckpoint(const z_stream* strm) {
  u32 length = 0;
  const u8* window = Window(&length);
  if (window == nullptr) return false;
  std::memcpy(m_Check.window, window, length);
  m_Check.windowLen = length;
  m_Check.kept = m_Kept.size();
  m_Check.totalIn = strm->total_in;
  m_Check.totalOut = strm->total_out;
  m_Check.nextIn = strm->next_in;
  m_Check.nextOut = strm->next_out;
  m_Check.availOut = strm->avail_out;
  m_Check.call = m_Calls;
  m_Check.valid = true;
  m_RegionChangedBehind = false;
  return true;
}

bool IsalInflater::SameCodesAsCheckpoint() const {
  return m_HaveCheckCodes &&
         std::memcmp(m_CheckCodes, &m_State.lit_huff_code, sizeof(m_State.lit_huff_code)) == 0 &&
         std::memcmp(m_CheckCodes + sizeof(m_State.lit_huff_code), &m_State.dist_huff_code,
                     sizeof(m_State.dist_huff_code)) == 0;
}

// The input ends inside the first block behind the checkpoint: the symbols
// whose bits ISA-L holds undecoded are decoded with the block's codes and
// ISA-L's window, as zlib would give them. Anything else is zlib's from the
// checkpoint.
int IsalInflater::FinishBlock(z_stream* strm, int flush, ZlibInflater& exact,
                              const CallStart& start) {
  const inflate_state& s = m_State;
  const int held = s.read_in_length;
  u32 length = 0;
  const u8* window = nullptr;
  const bool fits = !m_RegionChangedBehind && s.block_state == ISAL_BLOCK_CODED &&
                    s.tmp_in_size == 0 && s.copy_overflow_length == 0 &&
                    s.write_overflow_len == 0 && s.write_overflow_lits == 0 && held >= 0 &&
                    held < 64;
  if (fits && SameCodesAsCheckpoint()) window = Window(&length);
  u32 made = 0;
  const u64 bits = held > 0 ? s.read_in & (~u64{0} >> (64 - held)) : 0;
  if (window == nullptr || !m_BlockCodes.Finish(bits, held, window, length, m_Given, strm->next_out,
                                                strm->avail_out, &made))
    return ZlibFromCheckpoint(strm, flush, exact, start);
  Remember(strm->next_out, made);
  strm->next_out += made;
  strm->avail_out -= made;
  strm->total_out += made;
  if (m_Checkless && made != 0) strm->adler = 0;
  m_Phase = kEnded;
  return Progressed(strm, start) ? Z_OK : Z_BUF_ERROR;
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

// zlib decodes again from the checkpoint behind the last flush point when
// there is one (else from the stream's first byte) and answers this call.
int IsalInflater::ZlibFromCheckpoint(z_stream* strm, int flush, ZlibInflater& exact,
                                     const CallStart& start) {
  if (!m_Check.valid) return ZlibFromStart(strm, flush, exact, start);
  m_Phase = kHandedOver;
  if (m_Check.call == m_Calls) {
    // The checkpoint was passed in this very call: what ISA-L gave up to it
    // stands, zlib goes on from there.
    strm->next_in = m_Check.nextIn;
    strm->avail_in = static_cast<uInt>(m_RegionEnd - m_Check.nextIn);
    strm->next_out = m_Check.nextOut;
    strm->avail_out = m_Check.availOut;
    int rc = exact.ResumeZlib(strm, m_Check.window, m_Check.windowLen, m_Check.totalIn,
                              m_Check.totalOut);
    if (rc != Z_OK) return rc;
    rc = exact.InflateZlib(strm, flush);
    if (rc == Z_BUF_ERROR && Progressed(strm, start) && flush != Z_FINISH) rc = Z_OK;
    return rc;
  }
  RestoreCall(strm, start);
  int rc =
      exact.ResumeZlib(strm, m_Check.window, m_Check.windowLen, m_Check.totalIn, m_Check.totalOut);
  if (rc != Z_OK) return rc;
  return Replay(strm, flush, exact, start, m_Check.kept);
}

// zlib decodes the stream again from its first byte and answers this call as
// if it had decoded every call; it keeps the stream from then on.
int IsalInflater::ZlibFromStart(z_stream* strm, int flush, ZlibInflater& exact,
                                const CallStart& start) {
  m_Phase = kHandedOver;
  RestoreCall(strm, start);
  // Nothing taken yet: zlib's state is the fresh one and simply takes over.
  if (start.kept == 0) return exact.InflateZlib(strm, flush);
  exact.RestartZlib(strm);
  return Replay(strm, flush, exact, start, 0);
}

void IsalInflater::RestoreCall(z_stream* strm, const CallStart& start) {
  strm->next_in = start.nextIn;
  strm->avail_in = start.availIn;
  strm->next_out = start.nextOut;
  strm->avail_out = start.availOut;
  strm->total_in = start.totalIn;
  strm->total_out = start.totalOut;
  strm->adler = start.adler;
}

// zlib, standing at kept position `from`, decodes the output given before
// this call again, then answers the call.
int IsalInflater::Replay(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start,
                         size_t from) {
  size_t pos = from;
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
    strm->avail_out =
        static_cast<uInt>(std::min<uLong>(sizeof scratch, start.totalOut - strm->total_out));
    rc = exact.InflateZlib(strm, Z_NO_FLUSH);
    *pos = static_cast<size_t>(strm->next_in - m_Kept.data());
    // Z_OK always made progress; anything else ends the replay.
    if (rc != Z_OK) break;
  }
  return rc;
}

// This call, from where the replay stands: the rest of the kept input, then
// the caller's, one piece after the other as one stream of input.
int IsalInflater::AnswerCall(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start,
                             size_t* pos) {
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
  if (length >= kLastGiven) {
    std::memcpy(m_LastGiven, data + length - kLastGiven, kLastGiven);
    m_LastGivenLen = kLastGiven;
    return;
  }
  const u32 keep = std::min<u32>(m_LastGivenLen, kLastGiven - static_cast<u32>(length));
  std::memmove(m_LastGiven, m_LastGiven + m_LastGivenLen - keep, keep);
  std::memcpy(m_LastGiven + keep, data, length);
  m_LastGivenLen = keep + static_cast<u32>(length);
}

// The last (at most 32 KiB) bytes given, in order, as ISA-L holds them
// between blocks; null when its buffer does not end with the bytes given.
const u8* IsalInflater::Window(u32* length) const {
  const u32 want = static_cast<u32>(std::min<u64>(m_Given, kWindow));
  const inflate_state& s = m_State;
  if (s.tmp_out_valid < 0 || static_cast<u32>(s.tmp_out_valid) < want) return nullptr;
  const u8* end = s.tmp_out_buffer + s.tmp_out_valid;
  if (std::memcmp(end - m_LastGivenLen, m_LastGiven, m_LastGivenLen) != 0) return nullptr;
  *length = want;
  return end - want;
}

bool IsalInflater::Progressed(const z_stream* strm, const CallStart& start) {
  return strm->total_in != start.totalIn || strm->total_out != start.totalOut;
}
