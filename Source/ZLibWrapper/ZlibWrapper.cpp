/*
 * Turns each call on a vb_z_stream into a call on the deflater or inflater inside it, handing over
 * that object's zlib record and answering with zlib status codes. Compression passes through
 * DeflateTyped, which adds the process-wide detection mode that vb_deflate sets from the
 * configuration. The page and buffer-list forms loop over one stream to scatter output or gather
 * input. A stream must be initialised before it is driven and ended afterwards; the one-call forms
 * do all of this on a local stream.
 */
#include "ZLibWrapper/ZlibWrapper.h"

#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "ZLibWrapper/Crc32c.h"

namespace {

// Window bits as the engine's initialisations pass them on.
int EngineWindowBits(int windowBits) {
  // With the flag false, 15 becomes 47: a zlib header and a 32 KiB window, but no check value kept
  // or compared.
  return ZlibWrapper::calculateAdler_ ? windowBits : windowBits + 32;
}

}  // namespace

i32 ZlibWrapper::workingMode_ = 4;
i32 ZlibWrapper::memLevel_ = 6;
// Read when a stream is initialised through the Init2 calls, so a change leaves streams already
// running in their mode.
bool ZlibWrapper::calculateAdler_ = false;

// Uses the CRC-32C polynomial, so its values cannot be exchanged with those of vb_crc32.
u32 ZlibWrapper::vb_oct_crc32(u32 crc, const u8* data, u32 length) {
  return Crc32c::Update(crc, data, length);
}

u32 ZlibWrapper::vb_adler32(u32 adler, const u8* data, u32 length) {
  return static_cast<u32>(adler32(adler, data, length));
}

u32 ZlibWrapper::vb_crc32(u32 crc, const u8* data, u32 length) {
  return static_cast<u32>(crc32(crc, data, length));
}

int ZlibWrapper::vb_inflateInit2(vb_z_stream* strm, int windowBits, int /*ignored*/) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  return strm->inflater().Init(strm->zstrm(), EngineWindowBits(windowBits));
}

int ZlibWrapper::vb_deflateInit2(vb_z_stream* strm, int level, int method, int windowBits,
                                 int memLevel, int strategy) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  return strm->deflater().Init(strm->zstrm(), level, method, EngineWindowBits(windowBits), memLevel,
                               strategy);
}

// Bypasses EngineWindowBits: the stream is plain zlib with its Adler-32 compared, whatever
// calculateAdler_ says.
int ZlibWrapper::vb_inflateInit(vb_z_stream* strm) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  return strm->inflater().Init(strm->zstrm(), MAX_WBITS);
}

int ZlibWrapper::vb_deflateInit(vb_z_stream* strm, int level) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  return strm->deflater().Init(strm->zstrm(), level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
}

int ZlibWrapper::vb_inflateReset(vb_z_stream* strm) {
  return strm == nullptr ? Z_STREAM_ERROR : strm->inflater().Reset(strm->zstrm());
}

int ZlibWrapper::vb_deflateReset(vb_z_stream* strm, bool /*ignored*/) {
  return strm == nullptr ? Z_STREAM_ERROR : strm->deflater().Reset(strm->zstrm());
}

int ZlibWrapper::vb_inflateEnd(vb_z_stream* strm, int /*ignored*/) {
  return strm == nullptr ? Z_STREAM_ERROR : strm->inflater().End(strm->zstrm());
}

int ZlibWrapper::vb_deflateEnd(vb_z_stream* strm) {
  return strm == nullptr ? Z_STREAM_ERROR : strm->deflater().End(strm->zstrm());
}

int ZlibWrapper::vb_inflate(vb_z_stream* strm, int flush) {
  return strm == nullptr ? Z_STREAM_ERROR : strm->inflater().Inflate(strm->zstrm(), flush);
}

// Reads the detection mode at each call without setting it, so callers other than vb_deflate run
// under whatever mode was set last.
int ZlibWrapper::DeflateTyped(vb_z_stream* strm, int flush, u32 type) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  return strm->deflater().Deflate(strm->zstrm(), flush, type, ZlibDeflater::dMode != 0);
}

int ZlibWrapper::vb_deflate(vb_z_stream* strm, int flush, u32 type, int /*ignored*/) {
  const int detection = gCfgParams.DetectionEnabled;
  z_setDetectionMode(detection);
  // Detection off forces type 0, level 1 with fast matching. This precedes the counting, so a type
  // 4 call is then counted under the other calls.
  if (detection == 0) type = 0;
  if (type == 4) {
    ++gCounters.DeflateType4Calls;
  } else if (type == 2) {
    ++gCounters.DeflateType2Calls;
  } else {
    ++gCounters.DeflateOtherCalls;
  }
  return DeflateTyped(strm, flush, type);
}

int ZlibWrapper::vb_inflate_page(vb_z_stream* strm, int flush, u32 wanted, int /*ignored*/) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  // On entry next_out holds the address of the first page structure, not an output buffer; the
  // loop replaces it before anything is decoded.
  auto* first = reinterpret_cast<ZLibCachePageStruct*>(strm->zstrm()->next_out);
  return z_inflate_page(strm, flush, first, wanted);
}

// Fills the chained pages until at least `wanted` bytes have come out in this call. The count is
// tested between inflate calls, so a page may receive more than was asked for.
int ZlibWrapper::z_inflate_page(vb_z_stream* strm, int flush, ZLibCachePageStruct* first,
                                u32 wanted) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  z_stream* zs = strm->zstrm();
  const uLong startOut = zs->total_out;
  uLong lastOut = startOut;
  uLong lastIn = zs->total_in;
  if (first == nullptr) return Z_DATA_ERROR;
  ZLibCachePageStruct* page = first;
  bool firstPass = true;
  for (;;) {
    // The first pass ignores the caller's avail_out, which does not describe the page. Later
    // passes keep filling a page that still has room.
    if (firstPass || zs->avail_out == 0) {
      zs->next_out = page->data();
      zs->avail_out = kPageDataBytes;
    }
    const int rc = strm->inflater().Inflate(zs, flush);
    // The end of the stream also leaves here, possibly with fewer bytes than wanted. Z_FINISH
    // gives Z_BUF_ERROR when the stream does not end within one page, so spreading over several
    // pages needs another flush.
    if (rc != Z_OK) return rc;
    if (static_cast<u32>(zs->total_out - startOut) >= wanted) return Z_OK;
    // A pass that moved neither total would repeat forever.
    if (zs->total_out == lastOut && zs->total_in == lastIn) return Z_OK;
    lastOut = zs->total_out;
    lastIn = zs->total_in;
    firstPass = false;
    if (zs->avail_out == 0) {
      page = page->next();
      // The chain ran out before `wanted` was reached; the caller learns the shortfall from
      // total_out.
      if (page == nullptr) return Z_OK;
    }
  }
}

int ZlibWrapper::vb_deflate_in_as_buffers(vb_z_stream* strm, int flush, int /*ignored*/) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  // next_in carries the list's address here and ends up inside the last buffer's data, so it must
  // be set again before another call.
  const auto* list = reinterpret_cast<const ZLibBufferStruct*>(strm->zstrm()->next_in);
  return z_deflate_in_as_buffers(strm, flush, list, 0);
}

int ZlibWrapper::z_deflate_in_as_buffers(vb_z_stream* strm, int flush, const ZLibBufferStruct* list,
                                         int /*kind*/) {
  if (strm == nullptr) return Z_STREAM_ERROR;
  if (list == nullptr || list->count == 0 || list->count > ZLibBufferStruct::kMaxBuffers) {
    return Z_DATA_ERROR;
  }
  // Copied first: the list itself sits where the input pointer is about to go.
  const ZLibBufferStruct buffers = *list;
  z_stream* zs = strm->zstrm();
  int rc = Z_OK;
  for (u32 i = 0; i < buffers.count; ++i) {
    zs->next_in = const_cast<Bytef*>(buffers.data[i]);
    zs->avail_in = buffers.length[i];
    // The caller's flush goes with the last buffer alone, which keeps the buffers one continuous
    // stream: three buffers with Z_FINISH are sent with no flush, no flush, finish.
    const bool last = i + 1 == buffers.count;
    rc = DeflateTyped(strm, last ? flush : Z_NO_FLUSH, 0);
    if (rc != Z_OK && rc != Z_STREAM_END) return rc;
  }
  return rc;
}

int ZlibWrapper::vb_compress2(u8* dest, uLongf* destLen, const u8* source, uLong sourceLen,
                              int level) {
  if (destLen == nullptr) return Z_STREAM_ERROR;
  vb_z_stream strm;
  z_stream* zs = strm.zstrm();
  zs->next_in = const_cast<Bytef*>(source);
  zs->avail_in = static_cast<uInt>(sourceLen);
  zs->next_out = dest;
  zs->avail_out = static_cast<uInt>(*destLen);
  // Lengths beyond what one call can take would be cut silently.
  if (zs->avail_in != sourceLen || zs->avail_out != *destLen) return Z_BUF_ERROR;
  int rc = vb_deflateInit(&strm, level);
  if (rc != Z_OK) return rc;
  // Type 0 puts level 1 in force for the call, whatever level the initialisation was given.
  rc = DeflateTyped(&strm, Z_FINISH, 0);
  if (rc != Z_STREAM_END) {
    vb_deflateEnd(&strm);
    // Z_OK after a finish means the output space ran out before the stream ended. The result of
    // ending the unfinished stream is dropped in favour of this one, and *destLen stays as it was.
    return rc == Z_OK ? Z_BUF_ERROR : rc;
  }
  *destLen = zs->total_out;
  return vb_deflateEnd(&strm);
}

int ZlibWrapper::vb_uncompress(u8* dest, uLongf* destLen, const u8* source, uLong sourceLen) {
  if (destLen == nullptr) return Z_STREAM_ERROR;
  vb_z_stream strm;
  z_stream* zs = strm.zstrm();
  zs->next_in = const_cast<Bytef*>(source);
  zs->avail_in = static_cast<uInt>(sourceLen);
  zs->next_out = dest;
  zs->avail_out = static_cast<uInt>(*destLen);
  if (zs->avail_in != sourceLen || zs->avail_out != *destLen) return Z_BUF_ERROR;
  int rc = vb_inflateInit(&strm);
  if (rc != Z_OK) return rc;
  rc = vb_inflate(&strm, Z_FINISH);
  if (rc != Z_STREAM_END) {
    vb_inflateEnd(&strm);
    // No dictionary can be supplied here, so a request for one counts as bad data. Z_BUF_ERROR
    // with all input used means a truncated source; with input left over, `dest` was too small and
    // the code is returned unchanged.
    if (rc == Z_NEED_DICT || (rc == Z_BUF_ERROR && zs->avail_in == 0)) return Z_DATA_ERROR;
    return rc;
  }
  *destLen = zs->total_out;
  return vb_inflateEnd(&strm);
}
