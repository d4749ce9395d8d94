// Little-endian loads and stores on byte arrays, the byte order of every
// on-disk field of a container. The caller keeps the bytes inside its array.
#pragma once

#include "SysUtils/SysTypes.h"

namespace LittleEndian {

inline u16 Get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 Get32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}
inline u64 Get64(const u8* p) {
  return static_cast<u64>(Get32(p)) | (static_cast<u64>(Get32(p + 4)) << 32);
}
inline void Put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void Put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
inline void Put64(u8* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace LittleEndian
