// The block read cache's queues of waiting allocations: the order in which
// they are called back, re-queueing, re-entrant callbacks, and what empties
// the queues.
#include <algorithm>

#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/support/TestShm.h"
#include "tests/support/TraceDecoder.h"
#include "tests/buffer/read_cache_fixture.h"

namespace rc_test {
namespace {

// A pool whose pages are all in flight, so that every request must wait, and
// waiters that take one page when called back.
class ReadCacheResumeTest : public ReadCacheTest {
 protected:
  void SetUp() override {
    Init(10);
    held = Alloc(10);
  }
  Waiter& Add(const std::string& tag, u8 priority, u32 size = kPage) {
    waiters.push_back(std::make_unique<Waiter>(&order, tag));
    Waiter& w = *waiters.back();
    w.action = [this, size, priority](Waiter& self) {
      cache.allocBlock(&self.handler, size, &self, priority);
    };
    EXPECT_EQ(cache.tryAllocBlock(&w.handler, size, &w, &w, priority), BlockReadCache::kAllocQueued)
        << tag;
    return w;
  }
  // Gives every held page back, which resumes the queues.
  void FreeAll() { cache.freeUnusedPages(&held, 0); }

  Handler held;
  std::vector<std::unique_ptr<Waiter>> waiters;
};

TEST_F(ReadCacheResumeTest, GrantOrderFollowsTheLowPriorityDelay) {
  struct Case {
    u8 delay;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {1, {"N1", "N2", "L1", "N3", "N4", "L2"}},
      {0, {"N1", "L1", "N2", "L2", "N3", "N4"}},
      {255, {"N1", "N2", "N3", "N4", "L1", "L2"}},
  };
  for (const Case& c : cases) {
    cache.destroy();
    order.clear();
    waiters.clear();
    Init(10);
    held = Alloc(10);
    cache.setLowPriorityDelay(c.delay);
    // Interleaved arrival; each queue keeps its own order.
    Add("L1", 0);
    Add("N1", 1);
    Add("N2", 1);
    Add("L2", 0);
    Add("N3", 2);  // any non-zero priority waits as normal
    Add("N4", 1);
    EXPECT_EQ(cache.getPending().normalCount, 4u);
    EXPECT_EQ(cache.getPending().lowCount, 2u);
    EXPECT_EQ(cache.getCounters().PendingCount, 6u);
    FreeAll();
    EXPECT_EQ(order, c.expected) << "delay " << int(c.delay);
    EXPECT_EQ(cache.getPending().queued(), 0u);
    EXPECT_EQ(FreePages(), 4u);
    for (const auto& w : waiters) EXPECT_EQ(w->lastData, w.get());
  }
}

TEST_F(ReadCacheResumeTest, NormalFrontThatCannotBeServedStopsTheLoop) {
  // The normal front needs 8 pages, the low front one; one page comes free
  // while no normal grant has been made, so the low request is not tried.
  Add("N8", 1, 8 * kPage);
  Add("L1", 0);
  cache.freeUnusedPages(&held, 9);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(cache.getPending().queued(), 2u);
  // With the whole pool free both go, normal first.
  FreeAll();
  EXPECT_EQ(order, (std::vector<std::string>{"N8", "L1"}));
}

TEST_F(ReadCacheResumeTest, LowFrontWithOnlyNormalAllowanceIsSkipped) {
  cache.destroy();
  Init(10);
  for (u32 id = 0; id < 5; ++id) File(Seg(1), id, 1);
  for (u32 id = 0; id < 5; ++id) ASSERT_NE(cache.getAndLockBlock(Seg(1), id, 0), nullptr);
  held = Alloc(5, 0);  // low-priority bytes far above 20% of the pool
  ASSERT_EQ(FreePages(), 0u);
  cache.setLowPriorityDelay(0);
  Add("N1", 1);
  Add("L1", 0);
  Add("N2", 1);
  for (u32 id = 0; id < 5; ++id) cache.unlockBlock(Seg(1), id);
  // Now a page can be had by evicting, but only at normal priority.
  EXPECT_EQ(cache.canAllocate(kPage), 1);
  cache.resumePending();
  EXPECT_EQ(order, (std::vector<std::string>{"N1", "N2"}));
  EXPECT_EQ(cache.getPending().lowCount, 1u);
  EXPECT_EQ(cache.getPending().normalCount, 0u);
}

TEST_F(ReadCacheResumeTest, ARequestThatFailsAgainGoesToTheBack) {
  Waiter& a = Add("A", 1);
  Add("B", 1);
  // A's second try asks for the whole pool and so has to wait again.
  a.action = [this](Waiter& self) {
    EXPECT_EQ(cache.tryAllocBlock(&self.handler, 10 * kPage, &self, nullptr, 1),
              BlockReadCache::kAllocQueued);
  };
  cache.freeUnusedPages(&held, 8);  // two pages
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(cache.getPending().normalCount, 1u);
  EXPECT_EQ(cache.getPending().normalQueue.front().size, 10 * kPage);
  EXPECT_EQ(cache.getPending().normalQueue.front().callback, &a);
  EXPECT_EQ(cache.getCounters().PendingCount, 3u);
  a.action = [this](Waiter& self) {
    EXPECT_TRUE(cache.allocBlock(&self.handler, 10 * kPage, &self, 1));
  };
  cache.freeUnusedPages(&waiters[1]->handler, 0);
  cache.freeUnusedPages(&held, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(a.handler.PageCount, 10);
}

// Priority 2 waits as normal and is called back when the normal allowance
// would serve it, but it does not get that allowance itself: each callback
// queues it again. The loop gives up once every waiting request has had such
// a fruitless turn, instead of spinning for ever.
TEST_F(ReadCacheResumeTest, CallbacksThatOnlyRequeueDoNotSpinForEver) {
  cache.destroy();
  Init(10);
  for (u32 id = 0; id < 5; ++id) File(Seg(1), id, 1);
  held = Alloc(5, 0);
  ASSERT_EQ(cache.canAllocate(kPage), 1);
  Waiter& w = Add("P2", 2);
  cache.resumePending();
  EXPECT_EQ(w.calls, 2);
  EXPECT_EQ(cache.getPending().normalCount, 1u);
  // The next change gives it another turn.
  cache.resumePending();
  EXPECT_EQ(w.calls, 4);
}

// Callbacks file their block inside the callback; the nested resumption folds
// into the running loop, so a long chain runs at one stack depth.
TEST_F(ReadCacheResumeTest, ReentrantCallbacksRunAtOneStackDepth) {
  cache.destroy();
  Init(4);
  Handler a = Alloc(1);
  Handler rest = Alloc(3);
  (void)rest;
  const u32 n = 3000;
  std::vector<std::uintptr_t> depth;
  for (u32 i = 0; i < n; ++i) {
    waiters.push_back(std::make_unique<Waiter>(&order, std::to_string(i)));
    Waiter& w = *waiters.back();
    w.action = [this, &depth, i](Waiter& self) {
      // The frame address, not a local's: under AddressSanitizer locals may
      // live on a separate fake stack.
      depth.push_back(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
      ASSERT_TRUE(cache.allocBlock(&self.handler, kPage, &self, 1)) << i;
      EXPECT_EQ(cache.getBlock(Seg(2), i, 0), nullptr);
      cache.setBlock(&self.handler, kPage, Seg(2), i, false);
      EXPECT_NE(cache.getBlock(Seg(2), i, 0), nullptr);
      self.handler.Clear();
    };
    ASSERT_EQ(cache.tryAllocBlock(&w.handler, kPage, &w, nullptr, 1), BlockReadCache::kAllocQueued);
  }
  cache.setBlock(&a, kPage, Seg(2), n, false);
  ASSERT_EQ(order.size(), n);
  for (u32 i = 0; i < n; ++i) ASSERT_EQ(order[i], std::to_string(i));
  EXPECT_EQ(cache.getPending().queued(), 0u);
  for (std::uintptr_t d : depth) ASSERT_EQ(d, depth.front());
  // Each allocation evicted the block filed just before it.
  EXPECT_EQ(cache.getCounters().Evictions, n);
  EXPECT_NE(cache.getBlock(Seg(2), n - 1, 0), nullptr);
  EXPECT_EQ(cache.getMainAlgorithm()->getPagesCount(), 1u);
}

TEST_F(ReadCacheResumeTest, CallbackMayDestroyTheCache) {
  Waiter& first = Add("N1", 1);
  Add("N2", 1);
  first.action = [this](Waiter&) { cache.destroy(); };
  FreeAll();
  EXPECT_EQ(order, std::vector<std::string>{"N1"});
  EXPECT_FALSE(cache.isInitialized());
}

TEST_F(ReadCacheResumeTest, RaisingALimitResumesLoweringDoesNot) {
  cache.destroy();
  Init(10);
  for (u32 id = 0; id < 5; ++id) File(Seg(1), id, 1);
  for (u32 id = 0; id < 5; ++id) ASSERT_NE(cache.getAndLockBlock(Seg(1), id, 0), nullptr);
  held = Alloc(5);
  Add("N", 1);
  // Unlocking makes room but resumes nothing; neither does a lower limit.
  for (u32 id = 0; id < 5; ++id) cache.unlockBlock(Seg(1), id);
  ASSERT_EQ(cache.canAllocate(kPage), 2);
  cache.setMaxAllocPercent(90);
  cache.setMaxAllocPercent(90);
  EXPECT_TRUE(order.empty());
  cache.setMaxAllocPercent(95);
  EXPECT_EQ(order, std::vector<std::string>{"N"});
  EXPECT_EQ(waiters[0]->handler.PageCount, 1);
}

TEST_F(ReadCacheResumeTest, LowPriorityLimitRaiseResumesLowRequests) {
  cache.destroy();
  Init(10);
  for (u32 id = 0; id < 5; ++id) File(Seg(1), id, 1);
  held = Alloc(5, 0);
  Add("L", 0);
  cache.setLowPriorityMaxAllocPercent(10);
  EXPECT_TRUE(order.empty());
  cache.setLowPriorityMaxAllocPercent(100);
  EXPECT_EQ(order, std::vector<std::string>{"L"});
  EXPECT_EQ(LowBytes(), 6u * kPage);
}

TEST_F(ReadCacheResumeTest, DestroyDropsWaitersWithoutCallingThem) {
  Add("N", 1);
  Add("L", 0);
  cache.setLowPriorityDelay(3);
  cache.destroy();
  EXPECT_EQ(cache.getPending().queued(), 0u);
  EXPECT_EQ(cache.getPending().lowPriorityBytes, 0u);
  EXPECT_EQ(cache.getPending().lowPriorityDelay, 3);
  EXPECT_EQ(cache.getCounters().PendingCount, 0u);
  Init(4);
  Handler h = Alloc(4);
  cache.freeUnusedPages(&h, 0);
  EXPECT_TRUE(order.empty());
}

TEST_F(ReadCacheResumeTest, WithoutCallbackNothingIsQueued) {
  Handler h;
  EXPECT_EQ(cache.tryAllocBlock(&h, kPage, nullptr, nullptr, 1), BlockReadCache::kAllocNotNow);
  EXPECT_FALSE(cache.allocBlock(&h, kPage, nullptr, &h, 0));
  EXPECT_EQ(cache.getPending().queued(), 0u);
  EXPECT_EQ(cache.getCounters().PendingCount, 0u);
  EXPECT_EQ(h.FirstPage, nullptr);
}

// The queueing and the resumption leave their trace records (LOGBUF, 200).
TEST_F(ReadCacheResumeTest, QueueingAndResumptionAreTraced) {
  TestShm shm(TraceDecoder::kRecordArea + 200000);
  ASSERT_NE(shm.bytes(), nullptr);
  ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                 "LOGBUF=200", 3),
            1);
  Waiter& w = Add("N", 1);
  Waiter& low = Add("L", 0);
  const PagePool::Page* chain = held.FirstPage;
  FreeAll();
  cache.dumpCachePages(w.handler.FirstPage);
  cache.destroy();
  TraceDecoder d;
  ASSERT_TRUE(d.ParseHeader(shm.bytes(), shm.size())) << d.error();
  std::vector<std::string> texts;
  for (const TraceRecord& r : d.Records(shm.bytes(), shm.size())) texts.push_back(d.Render(r));
  gl_TRQSeqTracer.stop();
  for (const std::string& expected :
       {std::string("RC: blockSizeBytes=16380 requiredPages=1 freePages=0 priority=NORMAL\n"),
        std::string("RC: blockSizeBytes=16380 requiredPages=1 freePages=0 priority=LOW\n"),
        std::string("RC: blockSizeBytes=16380 can't alloc. pending\n"),
        "RC: Priority=normal req=" + Ptr(&w) + " blockSize=16380\n",
        "RC: Priority=low req=" + Ptr(&low) + " blockSize=16380\n",
        std::string("RC: pOrigFirstPage=") + Ptr(chain) +
            " usedPages=0 AllocPageCount=10 FreePageCount=0\n",
        "RC: #1 page=" + Ptr(w.handler.FirstPage) + "\n", std::string("RC: Free read cache.\n")}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  }
}

}  // namespace
}  // namespace rc_test
