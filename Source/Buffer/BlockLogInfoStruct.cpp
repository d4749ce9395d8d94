/*
 * Prints both fields with no separator, for example "EndPos=4608BlockID=7".
 */
#include "Buffer/BlockLogInfoStruct.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, const BlockLogInfoStruct& info) {
  return os << "EndPos=" << info.EndPos() << "BlockID=" << info.BlockID();
}
