/*
 * Prints two fields with no separator, for example "ver=1BlockLength=4096".
 */
#include "Buffer/BlockInfoStruct.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, const BlockInfoStruct& info) {
  return os << "ver=" << (info.Version() ? '1' : '0') << "BlockLength=" << info.BlockLength();
}
