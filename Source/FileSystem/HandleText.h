// HandleText: a 128-bit file handle as the text that the lock and share
// messages and trace records show, its 16 bytes in memory order as 32
// upper-case hexadecimal digits. The text is the object's own and lives as
// long as it; the handle is only read.
#pragma once

#include <cstring>

#include "Compress/Format/Handle128.h"
#include "Utils/StringUtils.h"

struct HandleText {
  explicit HandleText(const Handle128& handle) {
    unsigned char bytes[sizeof(Handle128)];
    std::memcpy(bytes, &handle, sizeof bytes);
    fastStringToHex(bytes, sizeof bytes, text);
  }
  char text[2 * sizeof(Handle128) + 1];
};
