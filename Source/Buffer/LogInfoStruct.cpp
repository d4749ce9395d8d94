/*
 * Prints the block id alone, for example "BlockID=7".
 */
#include "Buffer/LogInfoStruct.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, const LogInfoStruct& info) {
  return os << "BlockID=" << info.BlockID();
}
