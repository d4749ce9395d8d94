#include "ZLibWrapper/ZlibInflater.h"

#include <cstring>

bool ZlibInflater::accelerate_ = true;

ZlibInflater::ZlibInflater()
    : m_Initialised(false),
      m_Wrap(kZlib),
      m_ZlibBits(MAX_WBITS),
      m_ResumedRaw(false),
      m_TrailerLeft(-1),
      m_ZeroCheck(kNoZeroCheck),
      m_Tail{1, 1, 1, 1},
      m_LengthBytes(0),
      m_Length(0) {}

namespace {
constexpr char kDataCheckMessage[] = "incorrect data check";
}  // namespace

ZlibInflater::~ZlibInflater() = default;

int ZlibInflater::Init(z_stream* strm, int windowBits) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  Wrap wrap;
  int zlibBits;  // what the installed zlib is given
  int bits;      // the window size in bits
  if (windowBits >= -15 && windowBits <= -8) {
    wrap = kRaw;
    zlibBits = windowBits;
    bits = -windowBits;
  } else if (windowBits >= 8 && windowBits <= 15) {
    wrap = kZlib;
    zlibBits = bits = windowBits;
  } else if (windowBits >= 24 && windowBits <= 31) {
    wrap = kGzip;
    zlibBits = windowBits;
    bits = windowBits - 16;
  } else if (windowBits >= 40 && windowBits <= 47) {
    // A zlib stream whose trailer is read and not compared.
    wrap = kCheckless;
    zlibBits = bits = windowBits - 32;
  } else {
    return Z_STREAM_ERROR;
  }
  if (m_Initialised) End(strm);
  int rc = inflateInit2(strm, zlibBits);
  if (rc != Z_OK) return rc;
  m_Initialised = true;
  m_Wrap = wrap;
  m_ZlibBits = zlibBits;
  m_ResumedRaw = false;
  m_TrailerLeft = -1;
  ClearZeroCheck();
  if (wrap == kCheckless) {
    rc = inflateValidate(strm, 0);
    if (rc != Z_OK) return rc;
  }
  // The window must be obtainable now, not at the first output.
  if (strm->zalloc != Z_NULL) {
    voidpf window = strm->zalloc(strm->opaque, 1U << bits, 1);
    if (window == Z_NULL) return Z_MEM_ERROR;
    if (strm->zfree != Z_NULL) strm->zfree(strm->opaque, window);
  }
  // Without an accelerator (none in this build, or no memory) zlib decodes.
  if (accelerate_ && bits == MAX_WBITS && (wrap == kRaw || wrap == kCheckless))
    m_Accelerator.reset(MakeInflateAccelerator(wrap == kCheckless));
  return Z_OK;
}

int ZlibInflater::Reset(z_stream* strm) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  ClearZeroCheck();
  const int rc = m_ResumedRaw ? RestoreMode(strm) : inflateReset(strm);
  if (m_Accelerator != nullptr) m_Accelerator->Restart();
  return rc;
}

int ZlibInflater::Inflate(z_stream* strm, int flush) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  if (accelerated()) return m_Accelerator->Inflate(strm, flush, *this);
  return InflateZlib(strm, flush);
}

int ZlibInflater::InflateZlib(z_stream* strm, int flush) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  if (m_TrailerLeft >= 0) return TakeTrailer(strm, flush, false);
  switch (m_ZeroCheck) {
    case kLength:
      return TakeLength(strm, flush, false);
    case kZeroCheckEnded:
      return Z_STREAM_END;
    case kLengthFailed:
      return Z_DATA_ERROR;
    case kNoZeroCheck:
      break;
  }
  const uLong inBefore = strm->total_in;
  const uLong outBefore = strm->total_out;
  const Bytef* const nextIn = strm->next_in;
  const uInt availIn = strm->avail_in;
  const char* const msgBefore = strm->msg;
  int rc = inflate(strm, flush);
  if (m_Wrap == kZlib || m_Wrap == kGzip) {
    NoteConsumed(nextIn, availIn - strm->avail_in);
    if (rc == Z_DATA_ERROR && strm->msg != nullptr &&
        std::strcmp(strm->msg, kDataCheckMessage) == 0 &&
        (m_Tail[0] | m_Tail[1] | m_Tail[2] | m_Tail[3]) == 0) {
      return AcceptZeroCheck(strm, flush, msgBefore,
                             strm->total_in != inBefore || strm->total_out != outBefore);
    }
  }
  // No check value is kept in the check-less mode: once output has been made,
  // the stream's check field reads 0.
  if (m_Wrap == kCheckless && strm->total_out != outBefore) strm->adler = 0;
  if (m_ResumedRaw && rc == Z_STREAM_END) {
    m_TrailerLeft = kTrailerBytes;
    rc = TakeTrailer(strm, flush, strm->total_in != inBefore || strm->total_out != outBefore);
  }
  return rc;
}

// After the last block, on the next byte boundary: the four trailer bytes,
// never compared. The stream ends once all four are in, as zlib ends it.
int ZlibInflater::TakeTrailer(z_stream* strm, int flush, bool progressed) {
  if (m_TrailerLeft == 0) return Z_STREAM_END;
  if (strm->next_in == Z_NULL && strm->avail_in != 0) return Z_STREAM_ERROR;
  const uInt take = strm->avail_in < static_cast<uInt>(m_TrailerLeft)
                        ? strm->avail_in
                        : static_cast<uInt>(m_TrailerLeft);
  strm->next_in += take;
  strm->avail_in -= take;
  strm->total_in += take;
  m_TrailerLeft -= static_cast<int>(take);
  if (m_TrailerLeft == 0) return Z_STREAM_END;
  return (progressed || take != 0) && flush != Z_FINISH ? Z_OK : Z_BUF_ERROR;
}

void ZlibInflater::ClearZeroCheck() {
  m_ZeroCheck = kNoZeroCheck;
  std::memset(m_Tail, 1, sizeof m_Tail);  // not a zero check until 4 bytes came
}

void ZlibInflater::NoteConsumed(const Bytef* from, uInt count) {
  const uInt take = count < 4 ? count : 4;
  std::memmove(m_Tail, m_Tail + take, 4 - take);
  std::memcpy(m_Tail + 4 - take, from + count - take, take);
}

// zlib has read the four check bytes and refused them; they were zeros.
int ZlibInflater::AcceptZeroCheck(z_stream* strm, int flush, const char* msgBefore,
                                  bool progressed) {
  strm->msg = const_cast<char*>(msgBefore);
  if (m_Wrap == kZlib) {
    m_ZeroCheck = kZeroCheckEnded;
    return Z_STREAM_END;
  }
  m_ZeroCheck = kLength;
  m_LengthBytes = 0;
  m_Length = 0;
  return TakeLength(strm, flush, progressed);
}

// The gzip trailer's length, least significant byte first, against the
// plain bytes produced.
int ZlibInflater::TakeLength(z_stream* strm, int flush, bool progressed) {
  if (strm->next_in == Z_NULL && strm->avail_in != 0) return Z_STREAM_ERROR;
  bool took = false;
  while (m_LengthBytes < 4 && strm->avail_in != 0) {
    m_Length |= static_cast<u32>(*strm->next_in) << (8 * m_LengthBytes);
    ++m_LengthBytes;
    ++strm->next_in;
    --strm->avail_in;
    ++strm->total_in;
    took = true;
  }
  if (m_LengthBytes < 4) return (progressed || took) && flush != Z_FINISH ? Z_OK : Z_BUF_ERROR;
  if (m_Length != static_cast<u32>(strm->total_out)) {
    m_ZeroCheck = kLengthFailed;
    strm->msg = const_cast<char*>("incorrect length check");
    return Z_DATA_ERROR;
  }
  m_ZeroCheck = kZeroCheckEnded;
  return Z_STREAM_END;
}

int ZlibInflater::RestartZlib(z_stream* strm) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  ClearZeroCheck();
  return m_ResumedRaw ? RestoreMode(strm) : inflateReset(strm);
}

// Back to the stream's own mode after a resumption in raw mode.
int ZlibInflater::RestoreMode(z_stream* strm) {
  m_ResumedRaw = false;
  m_TrailerLeft = -1;
  int rc = inflateReset2(strm, m_ZlibBits);
  if (rc == Z_OK && m_Wrap == kCheckless) rc = inflateValidate(strm, 0);
  return rc;
}

int ZlibInflater::ResumeZlib(z_stream* strm, const u8* window, u32 windowLen, u64 totalIn,
                             u64 totalOut) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  if (m_Wrap != kRaw && m_Wrap != kCheckless) return Z_STREAM_ERROR;
  const z_stream saved = *strm;
  // zlib takes a dictionary at any point of a raw stream only.
  int rc = inflateReset2(strm, m_Wrap == kRaw ? m_ZlibBits : -m_ZlibBits);
  m_ResumedRaw = m_Wrap == kCheckless;
  m_TrailerLeft = -1;
  if (rc == Z_OK && windowLen != 0) rc = inflateSetDictionary(strm, window, windowLen);
  strm->next_in = saved.next_in;
  strm->avail_in = saved.avail_in;
  strm->next_out = saved.next_out;
  strm->avail_out = saved.avail_out;
  strm->msg = saved.msg;
  strm->adler = saved.adler;
  strm->total_in = static_cast<uLong>(totalIn);
  strm->total_out = static_cast<uLong>(totalOut);
  return rc;
}

int ZlibInflater::End(z_stream* strm) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  m_Initialised = false;
  m_ResumedRaw = false;
  m_TrailerLeft = -1;
  ClearZeroCheck();
  m_Accelerator.reset();
  return inflateEnd(strm);
}
