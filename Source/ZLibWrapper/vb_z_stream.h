// vb_z_stream: one compression or decompression stream of the engine.
//
// Holds a zlib stream record, the stream kind, and the codec state that the
// wrapper keeps beside zlib's own (the framing of the deflate side, the mode of
// the inflate side). It is driven only through ZlibWrapper; the accessors below
// reach the record's common fields for every known kind.
//
// The creator owns the object: it initialises it once through ZlibWrapper, may
// reset and use it any number of times, then calls the matching end function
// and deletes it. Buffers given through next_in/next_out must stay valid for
// the call that uses them. A stream must not be used by two callers at once.
//
// Accessors on a stream whose kind is not 1 to 4 log a numbered message (3901
// onwards); getters then return 0 or null and setters change nothing.
#pragma once

#include <zlib.h>

#include <type_traits>

#include "SysUtils/SysTypes.h"
#include "ZLibWrapper/ZlibDeflater.h"
#include "ZLibWrapper/ZlibInflater.h"

// The stream kinds. Kinds 1 and 4 are zlib streams; 2 and 3 would be a second
// implementation with the same leading fields, which this system does not have:
// every kind in 1..4 is served by the zlib record.
enum ZlibImplem_E : i32 {
  ZLIB_IMPLEM_ZLIB = 1,
  ZLIB_IMPLEM_OCT = 2,
  ZLIB_IMPLEM_OCT_ALT = 3,
  ZLIB_IMPLEM_ZLIB_ALT = 4,
};

class vb_z_stream {
 public:
  // Whatever kind is asked for, the stream is a zlib stream (kind 1). The
  // record is cleared and the wrapper's allocation callbacks installed.
  explicit vb_z_stream(ZlibImplem_E kind = ZLIB_IMPLEM_ZLIB);
  ~vb_z_stream() = default;
  vb_z_stream(const vb_z_stream&) = delete;
  vb_z_stream& operator=(const vb_z_stream&) = delete;

  // The zlib record itself, for the wrapper and for callers that read
  // fields without an accessor (msg, adler).
  z_stream* zstrm() { return &m_Strm; }
  const z_stream* zstrm() const { return &m_Strm; }

  ZlibImplem_E kind() const { return m_Kind; }
  // Lets a test put an invalid kind into the record to reach the accessors'
  // failure messages; the system never changes the kind after construction.
  void OverwriteKindForTest(i32 kind) { m_Kind = static_cast<ZlibImplem_E>(kind); }

  // The six common fields.
  void next_in(const u8* p);
  u8* next_in() const;
  void avail_in(u32 n);
  u32 avail_in() const;
  void total_in(u64 n);
  u64 total_in() const;
  void next_out(u8* p);
  u8* next_out() const;
  void avail_out(u32 n);
  u32 avail_out() const;
  void total_out(u64 n);
  u64 total_out() const;
  // The callbacks and their opaque pointer.
  void zalloc(alloc_func f);
  void zfree(free_func f);
  void opaque(voidpf p);

  // Allocation callback: a new byte array of items x size bytes, not cleared;
  // null when the size overflows or memory is short (never throws).
  static voidpf vb_z_calloc(voidpf opaque, uInt items, uInt size);
  // Free callback: releases what vb_z_calloc returned; null is ignored.
  static void vb_z_cfree(voidpf opaque, voidpf address);

  // The codec state kept beside zlib's, used by ZlibWrapper only.
  ZlibDeflater& deflater() { return m_Deflater; }
  ZlibInflater& inflater() { return m_Inflater; }

 private:
  bool KindOk(int number, const char* text) const;

  z_stream m_Strm;
  ZlibImplem_E m_Kind;
  ZlibDeflater m_Deflater;
  ZlibInflater m_Inflater;
};
