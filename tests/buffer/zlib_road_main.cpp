// The main of the test programs that run on the zlib road alone: every
// stream the tests initialise inflates with zlib, as in the portable build.
#include <gtest/gtest.h>

#include "ZLibWrapper/ZlibInflater.h"

int main(int argc, char** argv) {
  ZlibInflater::accelerate_ = false;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
