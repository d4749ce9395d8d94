#include "ZLibWrapper/ZlibInflater.h"

ZlibInflater::ZlibInflater() : m_Initialised(false), m_Wrap(kZlib) {}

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
  return Z_OK;
}

int ZlibInflater::Reset(z_stream* strm) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  return inflateReset(strm);
}

int ZlibInflater::Inflate(z_stream* strm, int flush) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  const uLong outBefore = strm->total_out;
  const int rc = inflate(strm, flush);
  // No check value is kept in the check-less mode: once output has been made,
  // the stream's check field reads 0.
  if (m_Wrap == kCheckless && strm->total_out != outBefore) strm->adler = 0;
  return rc;
}

int ZlibInflater::End(z_stream* strm) {
  if (strm == nullptr || !m_Initialised) return Z_STREAM_ERROR;
  m_Initialised = false;
  return inflateEnd(strm);
}
