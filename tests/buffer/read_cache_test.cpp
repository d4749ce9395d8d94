// The block read cache through its public calls: set-up, admission, filing,
// lookup, locks, freeing, moving between the algorithms, counters and reports.
#include "tests/buffer/read_cache_fixture.h"
#include "tests/support/LogLine.h"

namespace rc_test {
namespace {

// ---------------------------------------------------------------------------
// Set-up

TEST_F(ReadCacheTest, InitSizesPoolAndRefusesSecondInitUntilDestroyed) {
  // One byte less than a 16384-byte pool page leaves no whole page, so the cache stays
  // uninitialised and the next call may try again.
  EXPECT_FALSE(cache.init(16383, false));
  EXPECT_FALSE(cache.isInitialized());
  ASSERT_TRUE(cache.init(40ull << 20, false));
  // 40 MiB is 41943040 bytes, or 2560 pages of 16384. Each page gives 16380 bytes to data, so the
  // capacity is 2560 * 16380 = 41932800. Both algorithms are given this full figure, because they
  // share one pool rather than splitting it.
  EXPECT_EQ(cache.getPagePool().getTotalPages(), 2560u);
  EXPECT_EQ(cache.getPagePool().getDataBytes(), 41932800u);
  EXPECT_EQ(cache.getMainAlgorithm()->getCacheSize(), 41932800u);
  EXPECT_EQ(cache.getTemporaryAlgorithm()->getCacheSize(), 41932800u);
  EXPECT_STREQ(cache.getAlgorithmName(), "ARC");
  EXPECT_STREQ(cache.getTemporaryAlgorithm()->getName(), "LRU");
  EXPECT_STREQ(BlockReadCache::getVersion(), "1.07");
  // While the cache is initialised, a second init and a change of algorithm are both refused,
  // since filed blocks would be left with an algorithm or a pool that is gone. destroy() lifts the
  // refusal.
  EXPECT_FALSE(cache.init(1 << 20, false));
  EXPECT_FALSE(cache.setAlgorithm(BlockReadCache::AlgSettings{2, 0}));
  cache.destroy();
  EXPECT_FALSE(cache.isInitialized());
  EXPECT_EQ(cache.getAlgorithmName(), nullptr);
  ASSERT_TRUE(cache.init(1 << 20, false));
  EXPECT_EQ(cache.getPagePool().getTotalPages(), 64u);
}

TEST_F(ReadCacheTest, SetAlgorithmBeforeInitChoosesLru) {
  // The choice has to precede Init, as an initialised cache refuses it. Without this call the main
  // algorithm is ARC.
  EXPECT_TRUE(cache.setAlgorithm(BlockReadCache::AlgSettings{2, 1}));
  Init(4);
  EXPECT_STREQ(cache.getAlgorithmName(), "LRU");
}

TEST_F(ReadCacheTest, NotInitialisedCacheDoesNothing) {
  Handler h;
  EXPECT_FALSE(cache.allocBlock(&h, 100, 1));
  // The outcome is kAllocInvalid, not kAllocNotNow, so a caller can tell that waiting will not
  // help.
  EXPECT_EQ(cache.tryAllocBlock(&h, 100, nullptr, nullptr, 1), BlockReadCache::kAllocInvalid);
  EXPECT_EQ(cache.getBlock(Seg(1), 1, 0), nullptr);
  EXPECT_EQ(cache.getAndLockBlock(Seg(1), 1, 0), nullptr);
  EXPECT_FALSE(cache.setTemporary(Seg(1), 1, true));
  EXPECT_FALSE(cache.isTemporary(Seg(1), 1));
  EXPECT_EQ(cache.canAllocate(100), 0);
  EXPECT_EQ(cache.getAllocPercent(), 0u);
  // These calls return nothing, so the test is that they come back without touching a pool or an
  // algorithm that does not exist yet. That includes destroy() on a cache that was not set up.
  cache.setBlock(&h, 100, Seg(1), 1, false);
  cache.unlockBlock(Seg(1), 1);
  cache.freeBlock(Seg(1), 1);
  cache.freeFile(Seg(1));
  cache.freeUnusedPages(&h, 0);
  cache.destroy();
  BlockReadCache::Counters c = cache.getCounters();
  EXPECT_EQ(c.Hits, 0u);
  EXPECT_TRUE(c.Histogram.empty());
  // The buffer is filled beforehand, so an empty string afterwards proves that the call wrote the
  // terminator itself.
  char text[8] = "xxxxxxx";
  cache.dumpAlgorithmInternals(text, sizeof(text));
  EXPECT_STREQ(text, "");
  std::ostringstream out;
  cache.dumpStatus(out, "Title");
  EXPECT_EQ(out.str(), "Title\n\tCache not initialized.\n");
}

TEST_F(ReadCacheTest, ExternalMemoryIsUsedButNotReleased) {
  // The extra 100 bytes are too few for a fourth page: of the 49252 bytes offered, `used` reports
  // 3 * 16384 = 49152.
  std::vector<u8> memory(3 * kPoolPage + 100);
  u64 used = 0;
  u8 none = 0;
  EXPECT_FALSE(cache.initExternalMem(memory.size(), nullptr, used));
  // A size below one page is refused before the memory is written to, which is why a single byte
  // can stand behind the pointer.
  EXPECT_FALSE(cache.initExternalMem(100, &none, used));
  ASSERT_TRUE(cache.initExternalMem(memory.size(), memory.data(), used));
  EXPECT_EQ(used, 3 * kPoolPage);
  EXPECT_FALSE(cache.initExternalMem(memory.size(), memory.data(), used));
  Handler h = Alloc(3);
  // Page headers lie inside the supplied memory and the first page handed out is the lowest one,
  // so its address is the start of the vector.
  EXPECT_EQ(reinterpret_cast<u8*>(h.FirstPage), memory.data());
  cache.setBlock(&h, 3 * kPage, Seg(1), 1, false);
  EXPECT_NE(cache.getBlock(Seg(1), 1, 0), nullptr);
  cache.destroy();  // the vector still owns the memory; a release would be a double free
  EXPECT_FALSE(cache.isInitialized());
}

TEST_F(ReadCacheTest, InfoMessagesOnlyAtLevel200) {
  OpenLog();
  // This round runs before the Info level is switched on and must leave no line; the expected list
  // starts with the next Init.
  Init(4);
  cache.destroy();
  gSysLog.ActivateLogGroup(LOGBUF, LOG_INFO);
  Init(10);
  std::vector<u8> memory(2 * kPoolPage);
  BlockReadCache other;
  u64 used = 0;
  ASSERT_TRUE(other.initExternalMem(memory.size(), memory.data(), used));
  // Repeats just the pool settings line for `cache`, which makes the fifth line: two came from
  // Init and two from initExternalMem.
  cache.logSetting();
  const std::vector<std::string> lines = LogLines();
  const std::vector<std::string> expected = {
      MsgHead("LOGBUF", "Info") +
          "RC: ver=1.07 cacheSizeBytes=163840 commit=false alg=ARC algVer=1.02",
      MsgHead("LOGBUF", "Info") + "RC: Page pool settings: Mem=163840 PageMem=16384 PageData=16380",
      MsgHead("LOGBUF", "Info") + "RC: cacheSizeBytes=32768 mem addr=" + Ptr(memory.data()) +
          " alg=ARC ver=1.02",
      MsgHead("LOGBUF", "Info") + "RC: Page pool settings: Mem=32768 PageMem=16384 PageData=16380",
      MsgHead("LOGBUF", "Info") + "RC: Page pool settings: Mem=163840 PageMem=16384 PageData=16380",
  };
  EXPECT_EQ(lines, expected);
}

// ---------------------------------------------------------------------------
// Admission

// The 40 MiB pool of the revert program and a 65,536-byte request (5 pages).
class ReadCacheAdmissionTest : public ReadCacheTest {
 protected:
  void SetUp() override { Init(2560); }
  // Files `pages` pages as blocks of at most 255 pages.
  void FilePages(u32 pages) {
    // A handler's page count is eight bits wide, so larger amounts are split. 2048 pages become
    // eight blocks of 255 and one of 8, with rising ids, so block 0 is the oldest.
    for (u32 id = 0; pages > 0; ++id) {
      const u32 n = pages < 255 ? pages : 255;
      File(Seg(1), id, n);
      pages -= n;
    }
  }
  // Keeps `pages` pages in flight, allocated at `priority`.
  void InFlight(u32 pages, u8 priority) {
    while (pages > 0) {
      const u32 n = pages < 255 ? pages : 255;
      // The handlers are kept but not filed. Their pages therefore stay counted as in flight and
      // cannot be evicted.
      held.push_back(Alloc(n, priority));
      pages -= n;
    }
  }
  std::vector<Handler> held;
};

TEST_F(ReadCacheAdmissionTest, FreePagesAdmitWhateverIsInFlight) {
  // The low-priority limit is 20 percent of 2560 pages, which is 512.
  InFlight(2550, 0);  // far beyond the low-priority limit
  ASSERT_EQ(FreePages(), 10u);
  // 65536 bytes need five pages, because four hold just 65520. Ten are free, so nothing has to be
  // evicted and the limits are not applied; 2 means that both priorities are admitted.
  EXPECT_EQ(cache.canAllocate(65536), 2);
  Handler h;
  EXPECT_TRUE(cache.allocBlock(&h, 65536, 0));
  EXPECT_EQ(h.PageCount, 5);
  EXPECT_EQ(h.Priority, 0);
  EXPECT_EQ(FreePages(), 5u);
}

TEST_F(ReadCacheAdmissionTest, LowPriorityLimitLeavesOnlyNormalRequests) {
  // 2048 filed, 510 low and 2 normal pages add up to the whole pool, so a request now depends on
  // eviction and the limits come into force.
  FilePages(2048);
  InFlight(510, 0);
  InFlight(2, 1);
  ASSERT_EQ(FreePages(), 0u);
  EXPECT_EQ(LowBytes(), 8353800u);
  // Low-priority requests hold 510 pages, and five more would make 515, above the limit of 512.
  // The limit for all requests is still 100 percent, so the answer is 1: normal priority may go
  // on, low may not.
  EXPECT_EQ(cache.canAllocate(65536), 1);
  EXPECT_TRUE(cache.canAllocate(65536, 1));
  EXPECT_FALSE(cache.canAllocate(65536, 0));
  EXPECT_FALSE(cache.canAllocate(65536, 2));  // only exactly 1 gets the normal allowance

  // The low request waits in the low queue; the normal one evicts and goes ahead.
  Waiter low(&order, "low");
  // Passing a waiter turns a refusal for now into a place in the queue. The queue is chosen by
  // priority, here 0.
  EXPECT_EQ(cache.tryAllocBlock(&low.handler, 65536, &low, nullptr, 0),
            BlockReadCache::kAllocQueued);
  EXPECT_EQ(cache.getPending().lowCount, 1u);
  EXPECT_EQ(cache.getPending().normalCount, 0u);
  EXPECT_EQ(cache.getCounters().PendingCount, 1u);
  Handler h;
  // Eviction works on whole blocks: 255 pages are released for a request of five, and 250 stay
  // free. The low waiter is still not called by this allocation, as the empty `order` shows.
  EXPECT_TRUE(cache.allocBlock(&h, 65536, 1));
  EXPECT_EQ(h.PageCount, 5);
  EXPECT_EQ(cache.getCounters().Evictions, 1u);  // the oldest 255-page block
  EXPECT_TRUE(order.empty());
}

TEST_F(ReadCacheAdmissionTest, WithoutLowPriorityBytesTheSameRequestGetsTwo) {
  FilePages(2048);
  // As many pages are in flight as in the test before, but none at low priority. Five low pages
  // would stay well under 512, so both priorities are admitted.
  InFlight(512, 1);
  ASSERT_EQ(FreePages(), 0u);
  EXPECT_EQ(cache.canAllocate(65536), 2);
}

TEST_F(ReadCacheAdmissionTest, InFlightLimitRefusesEvenWhenEvictable) {
  // Half of the pool is 1280 pages. With 1279 in flight, five more would reach 1284, so the
  // request is refused although 1281 filed pages could be evicted.
  cache.setMaxAllocPercent(50);
  FilePages(1281);
  InFlight(1279, 1);
  ASSERT_EQ(FreePages(), 0u);
  EXPECT_EQ(cache.canAllocate(65536), 0);
  Handler h;
  // Without a callback there is nobody to notify, so the outcome is kAllocNotNow and nothing
  // enters a queue.
  EXPECT_EQ(cache.tryAllocBlock(&h, 65536, nullptr, nullptr, 1), BlockReadCache::kAllocNotNow);
  EXPECT_EQ(cache.getPending().queued(), 0u);
}

TEST_F(ReadCacheTest, NothingInFlightAdmitsWhatEvictionCanCover) {
  Init(10);
  for (u32 id = 0; id < 10; ++id) File(Seg(1), id, 1);
  // One percent of ten pages is less than a single page, so applying the limits would block every
  // request. With nothing in flight they are passed over, as otherwise a small limit could stop
  // the cache for good.
  cache.setMaxAllocPercent(1);
  cache.setLowPriorityMaxAllocPercent(1);
  EXPECT_EQ(cache.canAllocate(5 * kPage), 2);
  EXPECT_EQ(cache.canAllocate(10 * kPage), 2);
  // One byte beyond ten full pages needs an eleventh, which even evicting everything cannot
  // supply.
  EXPECT_EQ(cache.canAllocate(10 * kPage + 1), 0);
  // Locked blocks cannot be evicted.
  for (u32 id = 0; id < 10; ++id) ASSERT_NE(cache.getAndLockBlock(Seg(1), id, 0), nullptr);
  EXPECT_EQ(cache.canAllocate(1), 0);
}

TEST_F(ReadCacheTest, LimitSettersIgnoreValuesOutOfRange) {
  Init(4);
  // The accepted range is 1 to 100. Values just outside it leave the defaults of 100 and 20 in
  // place.
  for (u32 bad : {0u, 101u}) {
    cache.setMaxAllocPercent(bad);
    cache.setLowPriorityMaxAllocPercent(bad);
  }
  EXPECT_EQ(cache.getPending().maxAllocPercent, 100u);
  EXPECT_EQ(cache.getPending().lowPriorityMaxAllocPercent, 20u);
  // Both ends of the range are accepted, and the two limits are not checked against each other:
  // the low one may be the higher.
  cache.setMaxAllocPercent(1);
  cache.setLowPriorityMaxAllocPercent(100);
  cache.setLowPriorityDelay(7);
  EXPECT_EQ(cache.getPending().maxAllocPercent, 1u);
  EXPECT_EQ(cache.getPending().lowPriorityMaxAllocPercent, 100u);
  EXPECT_EQ(cache.getPending().lowPriorityDelay, 7);
}

TEST_F(ReadCacheTest, AllocationsCountInFlightAndLowPriorityPercentages) {
  Init(10);
  // In a pool of ten pages each page is ten percent. Low-priority pages count in both figures, so
  // three pages show as 30 in each.
  Handler a = Alloc(3, 0);
  EXPECT_EQ(cache.getAllocPercent(), 30u);
  EXPECT_EQ(cache.getLowPriorityAllocPercent(), 30u);
  Handler b = Alloc(2, 1);
  EXPECT_EQ(cache.getAllocPercent(), 50u);
  // Filing ends the in-flight state of `a` and leaves the two pages of `b`. The low-priority share
  // must go down with it, or the low limit would slowly fill up.
  cache.setBlock(&a, 3 * kPage, Seg(1), 1, false);
  EXPECT_EQ(cache.getAllocPercent(), 20u);
  EXPECT_EQ(cache.getLowPriorityAllocPercent(), 0u);
  const BlockReadCache::Counters c = cache.getCounters();
  // The maxima keep the peaks, 50 with both allocations and 30 for the low one, although the
  // current values have dropped.
  EXPECT_EQ(c.MaxAlloc, 50u);
  EXPECT_EQ(c.MaxAllocLowPriority, 30u);
  (void)b;
}

// ---------------------------------------------------------------------------
// Allocation

TEST_F(ReadCacheTest, InvalidRequestsAreNeverQueued) {
  Init(4);
  Waiter w(&order, "w");
  // A waiter is passed although the request is invalid, to show that validity is checked before
  // queueing. A queued request of this kind would wait for ever.
  EXPECT_EQ(cache.tryAllocBlock(&w.handler, 0, &w, nullptr, 1), BlockReadCache::kAllocInvalid);
  EXPECT_EQ(cache.tryAllocBlock(nullptr, 100, &w, nullptr, 1), BlockReadCache::kAllocInvalid);
  EXPECT_FALSE(cache.allocBlock(&w.handler, 0, &w, 1));
  EXPECT_EQ(cache.getPending().queued(), 0u);
  EXPECT_EQ(cache.getCounters().PendingCount, 0u);
}

// A handle counts at most 255 pages, and a request larger than the pool could
// never be served: both are refused at once, even with a callback, and the
// refusal is told apart from queueing.
TEST_F(ReadCacheTest, RequestsThatCanNeverBeServedAreRefused) {
  struct Case {
    u64 poolPages;
    u32 size;
    BlockReadCache::AllocOutcome outcome;
  };
  // The limits are tested at the exact byte. 255 * 16380 bytes fill 255 pages, and one more byte
  // needs 256, which the handle cannot count. In the pool of four, 65520 bytes just fit and 65521
  // need a fifth page.
  const Case cases[] = {
      {2560, 0x3FFFFFF, BlockReadCache::kAllocRefused},  // a freed block's length: 4097 pages
      {2560, 255 * kPage + 1, BlockReadCache::kAllocRefused},
      {2560, 255 * kPage, BlockReadCache::kAllocGranted},
      {4, 4 * kPage + 1, BlockReadCache::kAllocRefused},
      {4, 4 * kPage, BlockReadCache::kAllocGranted},
  };
  for (const Case& c : cases) {
    // Each case needs its own pool size, so the fixture's cache is not used.
    BlockReadCache local;
    ASSERT_TRUE(local.init(c.poolPages * kPoolPage, false));
    Handler other;
    // Fill the pool so that a servable request would have to wait.
    if (c.outcome == BlockReadCache::kAllocRefused) {
      ASSERT_TRUE(local.allocBlock(&other, 2 * kPage, 1));
    }
    Waiter w(&order, "w");
    EXPECT_EQ(local.tryAllocBlock(&w.handler, c.size, &w, nullptr, 1), c.outcome) << c.size;
    EXPECT_EQ(local.getPending().queued(), 0u);
    EXPECT_EQ(local.getCounters().PendingCount, 0u);
    if (c.outcome == BlockReadCache::kAllocGranted) {
      EXPECT_EQ(w.handler.PageCount, static_cast<u8>(PagePool::pagesFor(c.size)));
    }
  }
}

TEST_F(ReadCacheTest, AllocationEvictsTemporaryBlocksFirst) {
  Init(6);
  File(Seg(1), 1, 2);
  File(Seg(1), 2, 2, true);
  File(Seg(1), 3, 2);
  ASSERT_EQ(FreePages(), 0u);
  // The oldest block is 1, yet the temporary block 2 is given up. Eviction turns to the main
  // algorithm when no temporary block is left to take.
  Handler h = Alloc(2);
  EXPECT_EQ(cache.getBlock(Seg(1), 2, 0), nullptr);
  EXPECT_NE(cache.getBlock(Seg(1), 1, 0), nullptr);
  EXPECT_NE(cache.getBlock(Seg(1), 3, 0), nullptr);
  // No temporary block remains, so this one costs a main block. Which of the two goes is left
  // open.
  Handler more = Alloc(2);
  EXPECT_EQ(cache.getCounters().Evictions, 2u);
  // getPagesCount() counts cached blocks, not pool pages: the one block left here has two pages.
  EXPECT_EQ(cache.getMainAlgorithm()->getPagesCount(), 1u);
  (void)h;
  (void)more;
}

// ---------------------------------------------------------------------------
// Filing and lookup

TEST_F(ReadCacheTest, ReadOffsetMayEqualTheLengthButNotPassIt) {
  Init(4);
  Handler h = Alloc(1);
  cache.setBlock(&h, 1000, Seg(1), 9, false);
  EXPECT_EQ(cache.getBlock(Seg(1), 9, 1000), h.FirstPage);
  // A read past the length returns null but leaves the block cached. It has a counter of its own,
  // apart from being a miss.
  EXPECT_EQ(cache.getBlock(Seg(1), 9, 1001), nullptr);
  EXPECT_EQ(cache.getCounters().ReadsPassedBlockSize, 1u);
  EXPECT_EQ(cache.getBlock(Seg(1), 9, 0), h.FirstPage);  // still cached
  EXPECT_EQ(cache.getBlock(Seg(1), 8, 0), nullptr);
  EXPECT_EQ(cache.getBlock(Seg(2), 9, 0), nullptr);
  const BlockReadCache::Counters c = cache.getCounters();
  // Three algorithm hits, one of them past the length (a miss to the
  // caller); the two absent keys missed in both algorithms.
  EXPECT_EQ(c.Hits, 2u);
  EXPECT_EQ(c.Misses, 3u);
  ASSERT_EQ(c.Histogram.size(), 8u);
}

TEST_F(ReadCacheTest, TemporaryHitsCountAsHits) {
  Init(4);
  File(Seg(1), 1, 1, true);
  EXPECT_TRUE(cache.isTemporary(Seg(1), 1));
  // The main algorithm does not hold this block, but the caller sees one lookup that succeeded, so
  // no miss may be left behind.
  EXPECT_NE(cache.getBlock(Seg(1), 1, 0), nullptr);
  const BlockReadCache::Counters c = cache.getCounters();
  EXPECT_EQ(c.Hits, 1u);
  EXPECT_EQ(c.Misses, 0u);
  cache.resetCounters(true);
  EXPECT_EQ(cache.getCounters().Hits, 0u);
  EXPECT_EQ(cache.getCounters().Misses, 0u);
}

TEST_F(ReadCacheTest, FilingTemporaryTakesTheBlockOutOfTheMainAlgorithm) {
  Init(4);
  File(Seg(1), 1, 2);
  Handler h = Alloc(2);
  // The same key is filed again with new pages. The old entry must leave the main algorithm first,
  // or both would hold the key and lookups could return outdated data.
  cache.setBlock(&h, 2 * kPage, Seg(1), 1, true);
  EXPECT_TRUE(cache.isTemporary(Seg(1), 1));
  EXPECT_EQ(cache.getMainAlgorithm()->getPagesCount(), 0u);
  EXPECT_EQ(cache.getBlock(Seg(1), 1, 0), h.FirstPage);
  EXPECT_EQ(FreePages(), 2u);  // the old chain went back
  // Replacing the old block counts as an eviction, even though no allocation was short of pages.
  EXPECT_EQ(cache.getCounters().Evictions, 1u);
}

TEST_F(ReadCacheTest, MismatchedPageCountIsLoggedAndChargedByTheHandler) {
  OpenLog();
  gSysLog.ActivateLogGroup(LOGBUF, LOG_WARNING);
  Init(4);
  Handler h = Alloc(3);
  // 100 bytes need one page but three were allocated. The chain is filed untrimmed, so the
  // algorithm charges all three, 49140 bytes; charging one would make its books disagree with the
  // pool.
  cache.setBlock(&h, 100, Seg(1), 1, false);
  EXPECT_EQ(cache.getBlock(Seg(1), 1, 100), h.FirstPage);
  EXPECT_EQ(cache.getMainAlgorithm()->getUsedBytes(), 3u * kPage);
  EXPECT_EQ(cache.getAllocPercent(), 0u);
  const std::vector<std::string> expected = {
      MsgHead("LOGBUF", "Warning") +
      "RC: Amount of pages used (1) doesn't match amount of allocated pages (3)."};
  EXPECT_EQ(LogLines(), expected);
}

// The chain of a block that cannot be filed goes back to the pool with its
// low-priority share, and the waiting requests get their chance.
TEST_F(ReadCacheTest, FailedFilingReturnsTheChain) {
  struct Case {
    bool lockedInMain;  // the key is held locked by the main algorithm
    bool temporary;     // the new block is filed as temporary
  };
  for (const Case c : {Case{true, true}, Case{true, false}}) {
    // A fresh log directory for each case makes sure that the last line read below belongs to that
    // case.
    TestDir logDir;
    logDir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
    BlockReadCache local;
    ASSERT_TRUE(local.init(4 * kPoolPage, false));
    Handler old;
    // The four pages are used up as follows: one in the locked block, two in `h` at low priority
    // and one in `rest`. Nothing can be evicted, so the waiter has to queue.
    ASSERT_TRUE(local.allocBlock(&old, kPage, 1));
    local.setBlock(&old, kPage, Seg(1), 1, false);
    ASSERT_NE(local.getAndLockBlock(Seg(1), 1, 0), nullptr);
    Handler h;
    ASSERT_TRUE(local.allocBlock(&h, 2 * kPage, 0));
    Handler rest;
    ASSERT_TRUE(local.allocBlock(&rest, kPage, 1));
    Waiter w(&order, "w");
    ASSERT_EQ(local.tryAllocBlock(&w.handler, 2 * kPage, &w, nullptr, 1),
              BlockReadCache::kAllocQueued);
    order.clear();
    // Being called gives the waiter no pages, only a chance to ask again, so its action allocates
    // for itself.
    w.action = [&](Waiter& self) { EXPECT_TRUE(local.allocBlock(&self.handler, 2 * kPage, 1)); };

    // Both forms fail on the same lock: as temporary, the old entry cannot be taken out of the
    // main algorithm; otherwise it cannot be replaced there. The waiter is called before setBlock
    // returns.
    local.setBlock(&h, 2 * kPage, Seg(1), 1, c.temporary);
    EXPECT_EQ(local.getPending().lowPriorityBytes, 0u);
    EXPECT_EQ(order, std::vector<std::string>{"w"});
    EXPECT_EQ(w.handler.FirstPage, h.FirstPage);  // the returned pages were handed on
    EXPECT_FALSE(local.isTemporary(Seg(1), 1));
    // The locked block is untouched by the failure and still answers with its own first page.
    EXPECT_EQ(local.getMainAlgorithm()->getPagesCount(), 1u);
    EXPECT_EQ(local.getBlock(Seg(1), 1, 0), old.FirstPage);
    std::vector<std::string> lines;
    std::istringstream in(TestDir::ReadFile(logDir.file("Revert.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(MsgHead("LOGBUF", "Error") + "RC: Failed to add page. segment=" +
                                Ptr(Seg(1)) + " blockId=1. ret= page is locked"),
              std::string::npos)
        << lines.back();
    order.clear();
  }
}

// ---------------------------------------------------------------------------
// Trimming

TEST_F(ReadCacheTest, FreeUnusedPagesGivesBackTheTail) {
  Init(10);
  Handler h = Alloc(5, 0);
  PagePool::Page* first = h.FirstPage;
  // Three of five pages go back, so free pages rise from 5 to 8 and the low-priority share falls
  // to two pages. The head of the chain stays, and the second page must now end it.
  cache.freeUnusedPages(&h, 2);
  EXPECT_EQ(h.PageCount, 2);
  EXPECT_EQ(h.FirstPage, first);
  EXPECT_EQ(first->next()->next(), nullptr);
  EXPECT_EQ(FreePages(), 8u);
  EXPECT_EQ(LowBytes(), 2u * kPage);
  cache.freeUnusedPages(&h, 2);  // nothing beyond the pages used
  EXPECT_EQ(FreePages(), 8u);
  // Keeping no page empties the handler as well, so that it does not point to pages the pool may
  // hand out again.
  cache.freeUnusedPages(&h, 0);
  EXPECT_EQ(h.FirstPage, nullptr);
  EXPECT_EQ(h.PageCount, 0);
  EXPECT_EQ(FreePages(), 10u);
  EXPECT_EQ(LowBytes(), 0u);
  cache.freeUnusedPages(nullptr, 0);
}

TEST_F(ReadCacheTest, FreeUnusedPagesStopsAtAShortChain) {
  Init(10);
  Handler h = Alloc(2);
  h.PageCount = 5;  // claims more than the chain holds
  // The chain ends before the third page is reached, so there is no tail to cut off. Nothing is
  // freed and the handler keeps its count.
  cache.freeUnusedPages(&h, 3);
  EXPECT_EQ(FreePages(), 8u);
  EXPECT_EQ(h.PageCount, 5);
}

// ---------------------------------------------------------------------------
// Locks and freeing

TEST_F(ReadCacheTest, FreeFileLeavesALockedBlock) {
  OpenLog();
  Init(10);
  File(Seg(1), 1, 1);
  File(Seg(1), 2, 2);
  // The highest possible id shows that freeFile covers the whole range of block ids.
  File(Seg(1), 0xFFFFFFFF, 1);
  File(Seg(2), 1, 1, true);
  File(Seg(1), 3, 1, true);
  ASSERT_NE(cache.getAndLockBlock(Seg(1), 2, 0), nullptr);
  ASSERT_NE(cache.getAndLockBlock(Seg(1), 2, 0), nullptr);  // locks are not counted
  ASSERT_EQ(FreePages(), 4u);

  // The three unlocked blocks of the segment go, in both algorithms, and free pages rise from 4 to
  // 7. The locked block is skipped without a log line, unlike in freeBlock.
  cache.freeFile(Seg(1));
  EXPECT_EQ(cache.getBlock(Seg(1), 1, 0), nullptr);
  EXPECT_EQ(cache.getBlock(Seg(1), 3, 0), nullptr);
  EXPECT_EQ(cache.getBlock(Seg(1), 0xFFFFFFFF, 0), nullptr);
  EXPECT_NE(cache.getBlock(Seg(1), 2, 0), nullptr);
  EXPECT_NE(cache.getBlock(Seg(2), 1, 0), nullptr);
  EXPECT_EQ(FreePages(), 7u);
  // The locked count is in blocks too: block 2 has two pages and counts once.
  EXPECT_EQ(cache.getMainAlgorithm()->getLockedPagesCount(), 1u);

  cache.freeBlock(Seg(1), 2);  // locked: logged, kept
  EXPECT_NE(cache.getBlock(Seg(1), 2, 0), nullptr);
  // One unlock is enough after two locks, so two users of a block cannot each rely on a lock of
  // their own.
  cache.unlockBlock(Seg(1), 2);
  cache.freeBlock(Seg(1), 2);
  EXPECT_EQ(cache.getBlock(Seg(1), 2, 0), nullptr);
  EXPECT_EQ(FreePages(), 9u);
  cache.freeBlock(Seg(1), 2);  // absent: silent
  const std::vector<std::string> expected = {MsgHead("LOGBUF", "Error") +
                                             "RC: Failed to evict page. segment=" + Ptr(Seg(1)) +
                                             " blockId=2. ret= page is locked"};
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(ReadCacheTest, UnlockingAnAbsentBlockIsLogged) {
  OpenLog();
  Init(4);
  File(Seg(1), 1, 1);
  File(Seg(1), 2, 1, true);
  cache.unlockBlock(Seg(1), 1);  // cached, not locked: silent
  // Locks are kept by the algorithm that holds the block, and unlockBlock finds it there without
  // being told which.
  ASSERT_NE(cache.getAndLockBlock(Seg(1), 2, 0), nullptr);
  EXPECT_EQ(cache.getTemporaryAlgorithm()->getLockedPagesCount(), 1u);
  cache.unlockBlock(Seg(1), 2);
  EXPECT_EQ(cache.getTemporaryAlgorithm()->getLockedPagesCount(), 0u);
  cache.unlockBlock(Seg(3), 7);
  const std::vector<std::string> expected = {MsgHead(3565, "LOGBUF", "Error") + "RC: unlockBlock(" +
                                             Ptr(Seg(3)) + ", 7) not found in cache"};
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(ReadCacheTest, LockedBlocksSurviveEvictionPressure) {
  Init(4);
  File(Seg(1), 1, 2);
  File(Seg(1), 2, 2);
  ASSERT_NE(cache.getAndLockBlock(Seg(1), 1, 0), nullptr);
  // With block 1 locked, block 2 is the one source of pages.
  Handler h = Alloc(2);
  EXPECT_NE(cache.getBlock(Seg(1), 1, 0), nullptr);
  EXPECT_EQ(cache.getBlock(Seg(1), 2, 0), nullptr);
  // Two pages are in flight and two are locked, so there is nothing left to evict, even with the
  // limit at 100 percent.
  EXPECT_EQ(cache.canAllocate(kPage), 0);
  (void)h;
}

// ---------------------------------------------------------------------------
// Moving between the algorithms

TEST_F(ReadCacheTest, SetTemporaryMovesTheBlockWithItsPages) {
  Init(4);
  Handler h = Alloc(2);
  // 20000 bytes take two pages, 16380 in the first and 3620 in the second.
  cache.setBlock(&h, 20000, Seg(1), 1, false);
  EXPECT_FALSE(cache.setTemporary(Seg(1), 1, false));  // not in the temporary algorithm
  EXPECT_FALSE(cache.setTemporary(Seg(1), 5, true));
  EXPECT_TRUE(cache.setTemporary(Seg(1), 1, true));
  EXPECT_TRUE(cache.isTemporary(Seg(1), 1));
  // The charge moves by whole pages, 32760 bytes rather than 20000.
  EXPECT_EQ(cache.getTemporaryAlgorithm()->getUsedBytes(), 2u * kPage);
  EXPECT_EQ(cache.getMainAlgorithm()->getUsedBytes(), 0u);
  EXPECT_EQ(FreePages(), 2u);
  // The same first page shows that nothing was copied, and the accepted offset of 20000 that the
  // length moved along.
  EXPECT_EQ(cache.getBlock(Seg(1), 1, 20000), h.FirstPage);
  EXPECT_TRUE(cache.setTemporary(Seg(1), 1, false));
  EXPECT_FALSE(cache.isTemporary(Seg(1), 1));
  EXPECT_EQ(cache.getBlock(Seg(1), 1, 20000), h.FirstPage);
  // A move takes the block out of one algorithm and adds it to the other, but its pages stay in
  // use, so it is no eviction.
  EXPECT_EQ(cache.getCounters().Evictions, 0u);
}

// The lookups a move makes are not the callers': moving a block that had no
// main miss out of the temporary algorithm neither wraps the misses nor
// counts a hit, and neither does an absent block's move out of the main one.
TEST_F(ReadCacheTest, MovesLeaveTheCountersAlone) {
  Init(4);
  File(Seg(1), 1, 1, true);
  EXPECT_TRUE(cache.setTemporary(Seg(1), 1, false));
  EXPECT_FALSE(cache.setTemporary(Seg(1), 7, true));
  EXPECT_TRUE(cache.setTemporary(Seg(1), 1, true));
  BlockReadCache::Counters c = cache.getCounters();
  EXPECT_EQ(c.Hits, 0u);
  EXPECT_EQ(c.Misses, 0u);
  // A caller's read served by the temporary algorithm: one hit, no miss.
  EXPECT_NE(cache.getBlock(Seg(1), 1, 0), nullptr);
  c = cache.getCounters();
  EXPECT_EQ(c.Hits, 1u);
  EXPECT_EQ(c.Misses, 0u);
  // Starting from zero again, even a correction of one in either direction would show after the
  // next move.
  cache.resetCounters(false);
  EXPECT_TRUE(cache.setTemporary(Seg(1), 1, false));
  c = cache.getCounters();
  EXPECT_EQ(c.Hits, 0u);
  EXPECT_EQ(c.Misses, 0u);
}

// A locked block that were added to the destination as well would be held by
// both algorithms and its pages freed twice; it stays where it is.
TEST_F(ReadCacheTest, SetTemporaryLeavesALockedBlock) {
  Init(4);
  File(Seg(1), 1, 2);
  ASSERT_NE(cache.getAndLockBlock(Seg(1), 1, 0), nullptr);
  EXPECT_FALSE(cache.setTemporary(Seg(1), 1, true));
  EXPECT_FALSE(cache.isTemporary(Seg(1), 1));
  EXPECT_EQ(cache.getMainAlgorithm()->getPagesCount(), 1u);
  EXPECT_EQ(cache.getTemporaryAlgorithm()->getPagesCount(), 0u);
  cache.unlockBlock(Seg(1), 1);
  cache.freeBlock(Seg(1), 1);
  // All four pages are free again, so the refused move left no second owner behind.
  EXPECT_EQ(FreePages(), 4u);
}

// ---------------------------------------------------------------------------
// Reports

TEST_F(ReadCacheTest, StatusDump) {
  // Of ten pages, two go to a main block, one to a temporary block and three stay in flight.
  Init(10);
  File(Seg(1), 1, 2);
  File(Seg(1), 2, 1, true);
  ASSERT_NE(cache.getAndLockBlock(Seg(1), 2, 0), nullptr);
  Handler h = Alloc(3);
  (void)h;
  std::ostringstream out;
  cache.dumpStatus(out, "Read cache");
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 9u) << out.str();
  EXPECT_EQ(lines[0], "Read cache");
  // The pool figures include pages in flight: 6 * 16380 = 98280 bytes.
  EXPECT_EQ(lines[1], "\tPoolBytes: Total=163800 Allocated=98280 (60%) Free=65520");
  EXPECT_EQ(lines[2], "\tPoolPages: Total=10 Allocated=6 (60%) Free=4");
  // The cache figures cover filed blocks alone: three pages make 49140 bytes, and the locked
  // temporary page counts under Used, Temp and Locked.
  EXPECT_EQ(lines[3], "\tCacheBytes: Used=49140 (30%) Temp=16380 (10%) Locked=16380");
  EXPECT_EQ(lines[4], "\tCacheBlocks: Used=2 Temp=1 Locked=1");
  EXPECT_EQ(lines[5], "\tEvents: ReadsPassedBlockSize=0 Evictions=0");
  // MaxAlloc is the peak, reached by the three pages still in flight.
  EXPECT_EQ(lines[6],
            "\tPending: Count=0 (0%) Now=0 NowLowPriority=0 MaxAlloc=30% MaxAllocLowPriority=0%");
  EXPECT_EQ(lines[7], "\tHistogram: 0=1 1=0 2=0 3=0 4=0 5=0 6=0 7=0");
  // The algorithm's stream form here, its buffer form below.
  EXPECT_EQ(lines[8], "\tAlgInternals: T1=(1p,32760b,100.0%) T2=(0p,0b,0.0%) p=0.0% B=0p");
  char internals[200];
  cache.dumpAlgorithmInternals(internals, sizeof(internals));
  // This form has a space after the first comma in each list. Just the main algorithm is
  // described: 1p is one block, and its 32760 bytes are 100.0% although they fill a fifth of the
  // pool.
  EXPECT_STREQ(internals, "T1=(1p, 32760b,100.0%) T2=(0p, 0b,0.0%) p=0.0% B=0p");
  char tiny[1] = {'x'};
  // A size of one leaves room for the terminator alone, and nothing may be written past it.
  cache.dumpAlgorithmInternals(tiny, 1);
  EXPECT_EQ(tiny[0], '\0');
}

}  // namespace
}  // namespace rc_test
