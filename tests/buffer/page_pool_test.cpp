#include "Buffer/PagePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <vector>

namespace {

using Page = PagePool::Page;

u64 chainLength(const Page* page) {
  u64 n = 0;
  for (; page != nullptr; page = page->next()) ++n;
  return n;
}

TEST(PagePoolPage, LayoutAndLink) {
  static_assert(sizeof(Page) == 16384);
  static_assert(Page::kDataBytes == 16380 && PagePool::getPageSize() == 16380);
  std::vector<Page> pages(3);
  Page& a = pages[0];
  Page& c = pages[2];
  // The link is the last four bytes: filling the whole data area leaves it alone.
  EXPECT_TRUE(a.setNext(&c));
  EXPECT_TRUE(c.setNext(&a));  // backwards works too
  std::memset(a.data(), 0xFF, Page::kDataBytes);
  std::memset(c.data(), 0xEE, Page::kDataBytes);
  EXPECT_EQ(a.next(), &c);
  EXPECT_EQ(c.next(), &a);
  EXPECT_EQ(static_cast<void*>(a.data()), static_cast<void*>(&a));  // data first, link after it
  EXPECT_TRUE(a.setNext(nullptr));
  EXPECT_EQ(a.next(), nullptr);
}

TEST(PagePoolPage, UnrepresentableLinkEndsTheChain) {
  std::vector<Page> pages(2);
  Page& a = pages[0];
  ASSERT_TRUE(a.setNext(&pages[1]));
  // A page 3 GiB away cannot be linked; the chain must end rather than point anywhere.
  Page* far = reinterpret_cast<Page*>(reinterpret_cast<std::uintptr_t>(&a) + (3ull << 30));
  EXPECT_FALSE(a.setNext(far));
  EXPECT_EQ(a.next(), nullptr);
  EXPECT_FALSE(a.setNext(&a));  // a page cannot follow itself
  EXPECT_EQ(a.next(), nullptr);
}

TEST(PagePool, InitSizes) {
  struct Case {
    u64 size;
    bool ok;
    u64 pages;
  };
  const Case cases[] = {
      {0, false, 0},
      {16383, false, 0},
      {16384, true, 1},
      {16384 * 3 + 100, true, 3},
      {40ull << 20, true, 2560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    PagePool pool;
    EXPECT_EQ(pool.init(c.size), c.ok);
    EXPECT_EQ(pool.getTotalPages(), c.pages);
    EXPECT_EQ(pool.getFreePages(), c.pages);
    EXPECT_EQ(pool.ownsMemory(), c.ok);
    EXPECT_EQ(pool.getPages() != nullptr, c.ok);
  }
  PagePool pool;
  ASSERT_TRUE(pool.init(41943040));
  EXPECT_EQ(pool.getDataBytes(), 41932800u);
  EXPECT_EQ(pool.getMemBytes(), 41943040u);
}

TEST(PagePool, InitBeyondLinkReachFails) {
  PagePool pool;
  EXPECT_FALSE(pool.init((PagePool::kMaxPages + 1) * PagePool::kPageBytes));
  EXPECT_EQ(pool.getPages(), nullptr);
  EXPECT_EQ(pool.getTotalPages(), 0u);
}

TEST(PagePool, InitTwiceAndAfterDestroy) {
  PagePool pool;
  ASSERT_TRUE(pool.init(16384 * 4));
  EXPECT_FALSE(pool.init(16384 * 8));
  EXPECT_EQ(pool.getTotalPages(), 4u);
  pool.destroy();
  EXPECT_EQ(pool.getTotalPages(), 0u);
  EXPECT_EQ(pool.getPages(), nullptr);
  EXPECT_EQ(pool.allocate(1), nullptr);
  EXPECT_TRUE(pool.init(16384 * 8));
  EXPECT_EQ(pool.getFreePages(), 8u);
}

TEST(PagePool, LinkedInAddressOrder) {
  PagePool pool;
  ASSERT_TRUE(pool.init(16384 * 6));
  Page* base = pool.getPages();
  Page* chain = pool.allocate(16380 * 6);
  ASSERT_EQ(chain, base);
  u64 i = 0;
  for (Page* p = chain; p != nullptr; p = p->next(), ++i) EXPECT_EQ(p, base + i);
  EXPECT_EQ(i, 6u);
  EXPECT_EQ(pool.getFreePages(), 0u);
}

TEST(PagePool, AllocatePageCounts) {
  struct Case {
    u64 bytes;
    u64 pages;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {16380, 1}, {16381, 2}, {65536, 5}, {16380 * 10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    PagePool pool;
    ASSERT_TRUE(pool.init(16384 * 10));
    Page* chain = pool.allocate(c.bytes);
    EXPECT_EQ(chain == nullptr, c.pages == 0);
    EXPECT_EQ(chainLength(chain), c.pages);
    EXPECT_EQ(pool.getFreePages(), 10 - c.pages);
    EXPECT_EQ(PagePool::pagesFor(c.bytes), c.pages);
  }
}

TEST(PagePool, NoPartialAllocation) {
  PagePool pool;
  ASSERT_TRUE(pool.init(16384 * 4));
  Page* first = pool.allocate(16380 * 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool.allocate(16381), nullptr);  // needs 2, 1 free
  EXPECT_EQ(pool.getFreePages(), 1u);
  // The free list is intact: the last page is still there.
  Page* last = pool.allocate(1);
  EXPECT_EQ(last, pool.getPages() + 3);
  EXPECT_EQ(pool.allocate(1), nullptr);
  PagePool empty;
  EXPECT_EQ(empty.allocate(1), nullptr);
}

TEST(PagePool, ChainEndsEvenWithPagesBehind) {
  PagePool pool;
  ASSERT_TRUE(pool.init(16384 * 8));
  Page* chain = pool.allocate(16380 * 2);
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->next(), nullptr);
  EXPECT_EQ(chain->next()->next(), nullptr);
  EXPECT_EQ(pool.getFreePages(), 6u);
}

TEST(PagePool, FreeIsLastInFirstOut) {
  PagePool pool;
  ASSERT_TRUE(pool.init(16384 * 10));
  Page* a = pool.allocate(16380 * 2);
  Page* b = pool.allocate(65536);  // 5 pages
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.free(b), 5u);
  EXPECT_EQ(pool.getFreePages(), 8u);
  EXPECT_EQ(pool.allocate(1), b);
  // The rest of b's chain comes next, then the never-used pages.
  Page* rest = pool.allocate(16380 * 7);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest, pool.getPages() + 3);
  std::set<Page*> seen;
  for (Page* p = rest; p != nullptr; p = p->next()) EXPECT_TRUE(seen.insert(p).second);
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(pool.getFreePages(), 0u);
  EXPECT_EQ(pool.free(a), 2u);
  EXPECT_EQ(pool.getFreePages(), 2u);
}

TEST(PagePool, FreeRejectsForeignPointers) {
  PagePool pool;
  ASSERT_TRUE(pool.init(16384 * 4));
  Page* chain = pool.allocate(16380 * 2);
  ASSERT_NE(chain, nullptr);
  Page outside;
  outside.setNext(nullptr);
  u8* base = reinterpret_cast<u8*>(pool.getPages());
  Page* const bad[] = {
      nullptr, &outside,
      reinterpret_cast<Page*>(base + 4 * 16384),  // one past the end
      reinterpret_cast<Page*>(base + 100),        // inside a page, not its start
  };
  for (Page* p : bad) {
    EXPECT_EQ(pool.free(p), 0u);
    EXPECT_EQ(pool.getFreePages(), 2u);
  }
  // The free list still hands out exactly the two untouched pages.
  Page* rest = pool.allocate(16380 * 2);
  EXPECT_EQ(rest, pool.getPages() + 2);
  EXPECT_EQ(chainLength(rest), 2u);
  PagePool empty;
  EXPECT_EQ(empty.free(chain), 0u);
}

TEST(PagePool, ExternalMemory) {
  std::vector<u8> memory(16384 * 3 + 5);
  PagePool pool;
  EXPECT_FALSE(pool.init(nullptr, memory.size()));
  EXPECT_FALSE(pool.init(memory.data(), 16383));
  EXPECT_EQ(pool.getPages(), nullptr);
  ASSERT_TRUE(pool.init(memory.data(), memory.size()));
  EXPECT_FALSE(pool.ownsMemory());
  EXPECT_EQ(pool.getTotalPages(), 3u);
  EXPECT_EQ(static_cast<void*>(pool.getPages()), memory.data());
  EXPECT_FALSE(pool.init(memory.data(), memory.size()));
  pool.commitMem();
  Page* chain = pool.allocate(3 * 16380);
  ASSERT_NE(chain, nullptr);
  std::memset(chain->data(), 0x5A, 16380);
  EXPECT_EQ(chainLength(chain), 3u);
  EXPECT_EQ(pool.free(chain), 3u);
  // destroy() must not release memory it does not own (the sanitizer would catch it).
  pool.destroy();
  EXPECT_EQ(pool.getPages(), nullptr);
  EXPECT_EQ(memory[0], 0x5A);
}

TEST(PagePool, CommitMemOnOwnArray) {
  PagePool pool;
  pool.commitMem();  // empty pool: nothing to touch
  ASSERT_TRUE(pool.init(40ull << 20));
  pool.commitMem();
  EXPECT_EQ(pool.getFreePages(), 2560u);
  EXPECT_EQ(chainLength(pool.allocate(41932800)), 2560u);
}

// Set-up writes nothing into the array, and a chain touches only its own
// pages: the pages behind it keep every byte they had, link bytes included.
TEST(PagePool, PagesNeverHandedOutAreNeverTouched) {
  constexpr u64 kPages = 8;
  std::vector<u8> memory(16384 * kPages, 0xAB);
  const auto untouchedFrom = [&](u64 page) {
    return std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(page * 16384), memory.end(),
                       [](u8 b) { return b == 0xAB; });
  };
  PagePool pool;
  ASSERT_TRUE(pool.init(memory.data(), memory.size()));
  EXPECT_TRUE(untouchedFrom(0));
  Page* chain = pool.allocate(16380 * 3);
  ASSERT_EQ(chain, pool.getPages());
  EXPECT_EQ(chainLength(chain), 3u);
  EXPECT_TRUE(untouchedFrom(3));
  EXPECT_EQ(pool.free(chain), 3u);
  // The chain given back comes first, then the unused end in address order.
  Page* again = pool.allocate(16380 * 4);
  ASSERT_EQ(again, pool.getPages());
  std::vector<Page*> order;
  for (Page* p = again; p != nullptr; p = p->next()) order.push_back(p);
  EXPECT_EQ(order, (std::vector<Page*>{pool.getPages(), pool.getPages() + 1, pool.getPages() + 2,
                                       pool.getPages() + 3}));
  EXPECT_TRUE(untouchedFrom(4));
  // A page of the unused end was never handed out: giving it back changes nothing.
  EXPECT_EQ(pool.free(pool.getPages() + 5), 0u);
  EXPECT_EQ(pool.getFreePages(), 4u);
  EXPECT_TRUE(untouchedFrom(4));
  EXPECT_EQ(chainLength(pool.allocate(16380 * 4)), 4u);
  EXPECT_EQ(pool.getFreePages(), 0u);
  EXPECT_EQ(pool.allocate(1), nullptr);
}

// Random allocations and frees hand out exactly the pages, in exactly the
// order, of a free list that linked every page at set-up: the pages given
// back first (last in, first out), then the rest in address order.
TEST(PagePool, HandsOutWhatAFullyLinkedListWould) {
  constexpr u64 kPages = 64;
  for (const bool linkedFirst : {false, true}) {
    SCOPED_TRACE(linkedFirst);
    PagePool pool;
    ASSERT_TRUE(pool.init(16384 * kPages));
    if (linkedFirst) pool.linkPages();
    Page* const base = pool.getPages();
    std::deque<Page*> model;
    for (u64 i = 0; i < kPages; ++i) model.push_back(base + i);
    std::vector<std::vector<Page*>> out;
    std::mt19937 random(11);
    for (int step = 0; step < 3000; ++step) {
      if (!out.empty() && random() % 2 == 0) {
        const size_t which = random() % out.size();
        std::vector<Page*> chain = out[which];
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(which));
        ASSERT_EQ(pool.free(chain.front()), chain.size());
        model.insert(model.begin(), chain.begin(), chain.end());
      } else {
        const u64 pages = 1 + random() % 9;
        Page* chain = pool.allocate(pages * 16380 - random() % 100);
        if (pages > model.size()) {
          ASSERT_EQ(chain, nullptr);
          continue;
        }
        std::vector<Page*> got;
        for (Page* p = chain; p != nullptr; p = p->next()) got.push_back(p);
        const std::vector<Page*> expected(model.begin(),
                                          model.begin() + static_cast<std::ptrdiff_t>(pages));
        ASSERT_EQ(got, expected) << "step " << step;
        model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(pages));
        out.push_back(got);
      }
      ASSERT_EQ(pool.getFreePages(), model.size());
    }
  }
}

}  // namespace
