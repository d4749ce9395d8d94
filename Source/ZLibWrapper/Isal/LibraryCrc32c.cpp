// ISA-L's CRC-32C, which folds long runs with carry-less multiplication
// where the processor has it.
#include <isa-l/crc.h>

#include <climits>

#include "ZLibWrapper/LibraryCrc32c.h"

namespace {

u32 IsalCrc32c(u32 crc, const u8* data, size_t length) {
  // Its length is an int: longer runs go in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  while (length > 0) {
    const size_t n = length < kPiece ? length : kPiece;
    crc = crc32_iscsi(const_cast<u8*>(data), static_cast<int>(n), crc);
    data += n;
    length -= n;
  }
  return crc;
}

}  // namespace

Crc32cBody LibraryCrc32c() { return &IsalCrc32c; }
