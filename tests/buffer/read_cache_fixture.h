// Shared set-up for the block read cache tests: a cache over a small pool,
// fake segments (the cache uses them as addresses only), helpers that
// allocate and file blocks, a recording resume callback, and the log file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Utils/PrintLog.h"
#include "Utils/SysLog.h"
#include "tests/support/LogText.h"
#include "tests/support/TestDir.h"

namespace rc_test {

using Cache::BlockReadCache;
using Handler = BlockReadCache::BufferHandler;

constexpr u32 kPage = PagePool::kPageDataBytes;  // 16380
constexpr u64 kPoolPage = PagePool::kPageBytes;  // 16384

inline FileSegment* Seg(std::uintptr_t n) { return reinterpret_cast<FileSegment*>(n * 0x1000); }

// A resume callback that records (tag) on every call and then runs its action.
class Waiter : public BlockReadCache::ResumePending {
 public:
  Waiter(std::vector<std::string>* log, std::string tag) : m_Log(log), m_Tag(std::move(tag)) {}
  int onResumePending(void* data) override {
    m_Log->push_back(m_Tag);
    lastData = data;
    ++calls;
    if (action) action(*this);
    return 0;
  }
  std::function<void(Waiter&)> action;
  Handler handler;
  void* lastData = nullptr;
  int calls = 0;

 private:
  std::vector<std::string>* m_Log;
  std::string m_Tag;
};

class ReadCacheTest : public ::testing::Test {
 protected:
  // A cache of `pages` pool pages.
  void Init(u64 pages) { ASSERT_TRUE(cache.init(pages * kPoolPage, false)); }

  // Allocates a chain of `pages` pages (asserting success) and returns its handler.
  Handler Alloc(u32 pages, u8 priority = 1) {
    Handler h;
    EXPECT_TRUE(cache.allocBlock(&h, pages * kPage, priority)) << pages << " pages";
    return h;
  }
  // Allocates and files a block of `pages` full pages.
  void File(FileSegment* seg, u32 id, u32 pages, bool temporary = false) {
    Handler h = Alloc(pages);
    cache.setBlock(&h, pages * kPage, seg, id, temporary);
  }
  u64 FreePages() const { return cache.getPagePool().getFreePages(); }
  u64 LowBytes() const { return cache.getPending().lowPriorityBytes; }

  // The log's message lines, without their time stamps.
  void OpenLog() {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const std::string& line : TextLines(TestDir::ReadFile(dir.file("Revert.log"))))
      if (HasStamp(line)) out.push_back(WithoutStamp(line));
    return out;
  }
  static std::string Ptr(const void* p) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
  }

  TestDir dir;
  BlockReadCache cache;
  std::vector<std::string> order;
};

}  // namespace rc_test
