// FileIDType: the 16-byte identity of a container (header bytes 4 to 19).
//
// Plain bytes with no meaning inside the engine beyond equality and order:
// two ids compare byte by byte as unsigned values. Shown in texts as 32
// upper-case hexadecimal digits (StringUtils::FileID2Hex).
#pragma once

#include <cstring>

#include "SysUtils/SysTypes.h"

struct FileIDType {
  u8 bytes[16];

  bool operator==(const FileIDType& other) const {
    return std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0;
  }
  bool operator!=(const FileIDType& other) const { return !(*this == other); }
  bool operator<(const FileIDType& other) const {
    return std::memcmp(bytes, other.bytes, sizeof(bytes)) < 0;
  }
};
static_assert(sizeof(FileIDType) == 16, "a file id is exactly 16 bytes");
