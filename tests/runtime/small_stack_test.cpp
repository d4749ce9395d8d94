// The reduced stack the long-chain tests run on is really that small on this
// platform: a thread whose stack could grow past it would check nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "tests/support/SmallStack.h"

namespace {

constexpr std::size_t kWineLeast = std::size_t{1} << 20;

TEST(SmallStack, TheThreadsWholeStackIsTheSizeAsked) {
  for (std::size_t asked : {std::size_t{256} * 1024, std::size_t{1} << 20}) {
    SCOPED_TRACE(asked);
    std::size_t size = 0;
    ASSERT_TRUE(RunOnSmallStack(asked, [&] { size = CurrentStackSize(); }));
    // The system may round up to its allocation granularity (64 KiB); wine
    // reserves at least 1 MiB for a thread's stack, which is still far below
    // what one frame per block of the chains tested would take.
    EXPECT_GE(size, asked);
    EXPECT_LE(size, std::max(asked, kWineLeast) + 64 * 1024);
  }
}

}  // namespace
