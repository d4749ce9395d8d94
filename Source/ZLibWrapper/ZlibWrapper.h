// ZlibWrapper: the single door through which the engine compresses,
// decompresses and computes check values.
//
// A class of static functions over vb_z_stream. Every stream initialised with
// vb_inflateInit2 / vb_deflateInit2 runs in the check-less zlib mode (32 is
// added to the window bits while calculateAdler_ is false): deflate writes a
// zlib header and a trailer without a check value, inflate requires a zlib
// header and accepts any trailer. Deflate takes a compression type per call,
// forced to 0 unless the engine's detection flag is on; inflate can fill a
// chain of read-cache pages; deflate can take its input from a buffer list.
// The container's check values are computed apart, over plain data:
// CRC-32C (vb_oct_crc32) or Adler-32 (vb_adler32), both chained from the
// callers' start value 0xFFFFFFFF and stored without a final inversion.
//
// Results are zlib's status codes (0 OK, 1 stream end, 2 need dictionary,
// -2 stream error, -3 data error, -4 memory error, -5 buffer error), passed on
// unchanged; the wrapper's own only result is -3 for an empty page chain or
// buffer list. Streams and buffers belong to the caller and must live through
// each call; nothing here keeps a pointer after it returns.
//
// Several functions take a trailing argument that they ignore, so that calls
// keep their shape.
#pragma once

#include <zlib.h>

#include "Buffer/PagePool.h"
#include "SysUtils/SysTypes.h"
#include "ZLibWrapper/vb_z_stream.h"

// One page of a page chain: a read-cache page, 16380 data bytes and the link.
using ZLibCachePageStruct = PagePool::Page;

// A list of input buffers for deflate: buffers 0 .. count-1 are used in order.
struct ZLibBufferStruct {
  static constexpr u32 kMaxBuffers = 8;
  u32 count;
  const u8* data[kMaxBuffers];
  u32 length[kMaxBuffers];
};

// CRC-32C (Castagnoli) table for the reflected polynomial 0x82F63B78 (the
// table body of Crc32c).
extern const u32 (&crc_c)[256];

class ZlibWrapper {
 public:
  // Data bytes of one page of a chain.
  static constexpr u32 kPageDataBytes = PagePool::Page::kDataBytes;

  // Compression working mode 1..4 (1 and 4 alike); the revert program sets 1
  // before the first file.
  static i32 workingMode_;
  // Memory level of the segment's write-context deflate stream.
  static i32 memLevel_;
  // False: every stream is initialised in the check-less zlib mode.
  static bool calculateAdler_;

  // Check values. Both chain: updating with A then B equals one update over A
  // followed by B. The CRC register is neither inverted at the start nor at
  // the end; it runs on the processor's CRC-32C instruction where there is one
  // (Crc32c), with the table's values. Adler-32 continues zlib's value (from
  // 0xFFFFFFFF both sums start above the modulus and are reduced on the way).
  static u32 vb_oct_crc32(u32 crc, const u8* data, u32 length);
  static u32 vb_adler32(u32 adler, const u8* data, u32 length);
  static u32 vb_crc32(u32 crc, const u8* data, u32 length);

  // Stream set-up and teardown. Window bits: 8..15 zlib, 24..31 gzip, 40..47
  // check-less zlib, -8..-15 raw (32 is added first while calculateAdler_ is
  // false); other values -2.
  static int vb_inflateInit2(vb_z_stream* strm, int windowBits, int ignored = 0);
  static int vb_deflateInit2(vb_z_stream* strm, int level, int method, int windowBits, int memLevel,
                             int strategy);
  // Plain zlib streams (window bits 15, Adler-32 inside the stream).
  static int vb_inflateInit(vb_z_stream* strm);
  static int vb_deflateInit(vb_z_stream* strm, int level);
  static int vb_inflateReset(vb_z_stream* strm);
  static int vb_deflateReset(vb_z_stream* strm, bool ignored = false);
  static int vb_inflateEnd(vb_z_stream* strm, int ignored = 0);
  static int vb_deflateEnd(vb_z_stream* strm);

  static int vb_inflate(vb_z_stream* strm, int flush);
  // Sets the detection mode from the engine's detection flag; with the flag
  // off the type becomes 0. Counts the call by type, then deflates.
  static int vb_deflate(vb_z_stream* strm, int flush, u32 type, int ignored = 0);

  // Inflates into the page chain whose first page the stream's output pointer
  // holds, page by page, until `wanted` bytes were produced, the stream ended
  // (1), inflate failed (its code), no progress was made, or the chain is full
  // (0). The produced length is the growth of total_out. Null first page: -3.
  static int vb_inflate_page(vb_z_stream* strm, int flush, u32 wanted, int ignored = 0);
  static int z_inflate_page(vb_z_stream* strm, int flush, ZLibCachePageStruct* first, u32 wanted);

  // Deflates the buffers of the ZLibBufferStruct that the stream's input
  // pointer holds, type 0, no flush but for the last buffer, which gets
  // `flush`. Stops at the first result other than 0 or 1. Count 0, a count
  // above 8 or a null list: -3. Each buffer is offered once, so the caller
  // provides output space for the whole result.
  static int vb_deflate_in_as_buffers(vb_z_stream* strm, int flush, int ignored = 0);
  static int z_deflate_in_as_buffers(vb_z_stream* strm, int flush, const ZLibBufferStruct* list,
                                     int kind = 0);

  // One-shot calls over plain zlib streams (the deflate one with type 0).
  static int vb_compress2(u8* dest, uLongf* destLen, const u8* source, uLong sourceLen, int level);
  static int vb_uncompress(u8* dest, uLongf* destLen, const u8* source, uLong sourceLen);

 private:
  static int DeflateTyped(vb_z_stream* strm, int flush, u32 type);
};
