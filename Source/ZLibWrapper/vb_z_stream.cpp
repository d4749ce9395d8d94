/*
 * Gives checked access to the fields of a zlib stream record and supplies the memory zlib asks
 * for. Each accessor first passes its own message number and text to KindOk, which logs them and
 * refuses when the kind is out of range. The constructor fixes the kind and installs the callback
 * pair, so zlib's work memory comes from the C++ heap.
 */
#include "ZLibWrapper/vb_z_stream.h"

#include <cstring>
#include <limits>
#include <new>

#include "Utils/LogGroups.h"
#include "Utils/SysLog.h"

vb_z_stream::vb_z_stream(ZlibImplem_E /*kind*/) : m_Kind(ZLIB_IMPLEM_ZLIB) {
  std::memset(&m_Strm, 0, sizeof(m_Strm));
  m_Strm.zalloc = &vb_z_stream::vb_z_calloc;
  m_Strm.zfree = &vb_z_stream::vb_z_cfree;
}

bool vb_z_stream::KindOk(int number, const char* text) const {
  if (m_Kind >= ZLIB_IMPLEM_ZLIB && m_Kind <= ZLIB_IMPLEM_ZLIB_ALT) return true;
  // The text is passed as an argument to "%s", so it is never read as a format itself.
  gSysLog.LogMsg(LOGUTIL, LOG_ERROR, number, "%s", text);
  return false;
}

// The message texts are the system's own: setters end without a blank, getters
// with one; the first has blanks around the colons.
void vb_z_stream::next_in(const u8* p) {
  // The cast only fits zlib's non-const field type; zlib reads its input and does not write to it.
  if (KindOk(3901, "vb_z_stream :: next_in\n")) m_Strm.next_in = const_cast<Bytef*>(p);
}
u8* vb_z_stream::next_in() const {
  return KindOk(3902, "vb_z_stream::next_in \n") ? m_Strm.next_in : nullptr;
}
void vb_z_stream::avail_in(u32 n) {
  if (KindOk(3903, "vb_z_stream::avail_in\n")) m_Strm.avail_in = n;
}
u32 vb_z_stream::avail_in() const {
  return KindOk(3904, "vb_z_stream::avail_in \n") ? m_Strm.avail_in : 0;
}
void vb_z_stream::total_in(u64 n) {
  if (KindOk(3905, "vb_z_stream::total_in\n")) m_Strm.total_in = n;
}
u64 vb_z_stream::total_in() const {
  return KindOk(3906, "vb_z_stream::total_in \n") ? m_Strm.total_in : 0;
}
void vb_z_stream::next_out(u8* p) {
  if (KindOk(3907, "vb_z_stream::next_out\n")) m_Strm.next_out = p;
}
u8* vb_z_stream::next_out() const {
  return KindOk(3908, "vb_z_stream::next_out \n") ? m_Strm.next_out : nullptr;
}
void vb_z_stream::avail_out(u32 n) {
  if (KindOk(3909, "vb_z_stream::avail_out\n")) m_Strm.avail_out = n;
}
u32 vb_z_stream::avail_out() const {
  return KindOk(3910, "vb_z_stream::avail_out \n") ? m_Strm.avail_out : 0;
}
void vb_z_stream::total_out(u64 n) {
  if (KindOk(3911, "vb_z_stream::total_out\n")) m_Strm.total_out = n;
}
u64 vb_z_stream::total_out() const {
  return KindOk(3912, "vb_z_stream::total_out \n") ? m_Strm.total_out : 0;
}
void vb_z_stream::zalloc(alloc_func f) {
  if (KindOk(3913, "vb_z_stream::zalloc\n")) m_Strm.zalloc = f;
}
// zlib hands this function the memory its zalloc gave, so replace the two together and before the
// stream is initialised.
void vb_z_stream::zfree(free_func f) {
  if (KindOk(3914, "vb_z_stream::zfree\n")) m_Strm.zfree = f;
}
void vb_z_stream::opaque(voidpf p) {
  if (KindOk(3915, "vb_z_stream::opaque\n")) m_Strm.opaque = p;
}

voidpf vb_z_stream::vb_z_calloc(voidpf /*opaque*/, uInt items, uInt size) {
  // Widened before multiplying: 65536 items of 65536 bytes would wrap to 0 in 32 bits and yield a
  // block far too small.
  const u64 bytes = static_cast<u64>(items) * size;
  if (bytes > std::numeric_limits<std::size_t>::max()) return Z_NULL;
  // zlib expects null on failure; no exception may travel through its frames.
  return new (std::nothrow) u8[static_cast<std::size_t>(bytes)];
}

void vb_z_stream::vb_z_cfree(voidpf /*opaque*/, voidpf address) {
  if (address != Z_NULL) delete[] static_cast<u8*>(address);
}
