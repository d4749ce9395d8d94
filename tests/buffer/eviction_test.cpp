/*
 * Checks two interchangeable cache eviction algorithms, LRU and ARC, through the interface they
 * share. The typed tests run the same expectations against both, and a recording handler captures
 * which blocks are given up and in what order. Separate groups then pin down what differs: the LRU
 * victim order, and ARC's two resident lists, its ghost lists and its adaptive target. The last
 * part drives each algorithm with random operations beside a simple model of the resident blocks.
 * Eviction notices update that model from inside the algorithm's calls, and the books of both are
 * compared after each step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer/ReadCache/ArcAlg.h"
#include "Buffer/ReadCache/LruAlg.h"

namespace {

// A key without padding, ordered like the cache's (owner, then id).
struct TKey {
  u32 owner;
  u32 id;
  // Sorting by owner first keeps one owner's keys contiguous, so the range {1, 0} to {1,
  // 0xFFFFFFFF} covers owner 1 and nothing of its neighbours.
  bool operator<(const TKey& o) const { return owner != o.owner ? owner < o.owner : id < o.id; }
  bool operator==(const TKey& o) const { return owner == o.owner && id == o.id; }
};
struct TBlock {
  u32 value;
};

// Owner 1 is fixed here; tests that need neighbouring owners build a TKey directly.
TKey K(u32 id) { return TKey{1, id}; }

using Alg = Cache::ReadCacheAlg<TKey, TBlock>;
using Lru = Cache::LruAlg<TKey, TBlock>;
using Arc = Cache::ArcAlg<TKey, TBlock>;

// Holds copies, because the handler gets the block by reference and the entry is read long after
// the call.
struct Notice {
  TKey key;
  u32 value;
  u32 size;
};

// Stores notices in the order they arrive, so a test can compare the victim order and not just the
// set of victims. The optional hook runs inside the algorithm's call, which lets RandomRun check
// the state at the moment of eviction.
class Recorder : public Cache::EvictionHandler<TKey, TBlock> {
 public:
  void onEvictPage(const TKey& key, TBlock& block, u32 size) override {
    notices.push_back({key, block.value, size});
    if (hook) hook(key, block, size);
  }
  std::vector<u32> ids() const {
    std::vector<u32> out;
    for (const Notice& n : notices) out.push_back(n.key.id);
    return out;
  }
  std::vector<Notice> notices;
  std::function<void(const TKey&, TBlock&, u32)> hook;
};

// The algorithm is handed a plain pointer to the recorder, so the callers declare the recorder
// first and it outlives the returned object.
template <typename A>
std::unique_ptr<A> make(u64 size, Recorder& rec) {
  auto alg = std::make_unique<A>(size);
  alg->setEvictionNotification(&rec);
  return alg;
}

std::string streamStatus(Alg& alg) {
  std::ostringstream out;
  alg.dumpStatus(out);
  return out.str();
}

// ---------------------------------------------------------------------------
// Behaviour common to both algorithms.

template <typename A>
class BothAlgs : public ::testing::Test {};
using AlgTypes = ::testing::Types<Lru, Arc>;
// Instantiates each TYPED_TEST below once for LRU and once for ARC; TypeParam is the algorithm
// under test.
TYPED_TEST_SUITE(BothAlgs, AlgTypes);

TYPED_TEST(BothAlgs, NamesAndLimits) {
  Recorder rec;
  auto alg = make<TypeParam>(1000, rec);
  const bool lru = std::is_same_v<TypeParam, Lru>;
  EXPECT_STREQ(alg->getName(), lru ? "LRU" : "ARC");
  EXPECT_STREQ(alg->getVersion(), lru ? "1.03" : "1.02");
  const u32 max = lru ? 0x0FFFFFFFu : 0x07FFFFFFu;
  EXPECT_EQ(alg->getPageSizeLimit(), max);
  // The setter returns the limit that took effect: a request above the built-in maximum is cut to
  // it, and 300 is taken as asked. The limit is inclusive, so 301 bytes are refused and 300
  // accepted.
  EXPECT_EQ(alg->setPageSizeLimit(0xFFFFFFFFu), max);
  EXPECT_EQ(alg->setPageSizeLimit(300), 300u);
  EXPECT_EQ(alg->addPage(K(1), {1}, 301), Cache::kAlgPageTooBig);
  EXPECT_EQ(alg->addPage(K(1), {1}, 300), Cache::kAlgSuccess);
  EXPECT_EQ(alg->getUsedBytes(), 300u);
  EXPECT_EQ(alg->getFreeBytes(), 700u);
}

TYPED_TEST(BothAlgs, SizeAboveMaximumIsTooBig) {
  Recorder rec;
  // The 4 GiB cache has room for max + 1 bytes, so the refusal can only come from the page size
  // limit.
  auto alg = make<TypeParam>(1ull << 32, rec);
  const u32 max = std::is_same_v<TypeParam, Lru> ? 0x0FFFFFFFu : 0x07FFFFFFu;
  EXPECT_EQ(alg->addPage(K(1), {1}, max + 1), Cache::kAlgPageTooBig);
  EXPECT_EQ(alg->getPagesCount(), 0u);
  EXPECT_EQ(alg->addPage(K(1), {1}, max), Cache::kAlgSuccess);
  EXPECT_EQ(alg->getPageSize(K(1)), max);  // the size survives the packed state word
}

TYPED_TEST(BothAlgs, LockedBytesLeaveNoRoom) {
  Recorder rec;
  auto alg = make<TypeParam>(100, rec);
  ASSERT_EQ(alg->addPage(K(1), {1}, 70), 0);
  ASSERT_TRUE(alg->lock(K(1)));
  // With 70 of 100 bytes locked, 30 can still be had. 31 must be refused before anything is
  // evicted or counted, and 30 is an exact fit.
  EXPECT_EQ(alg->addPage(K(2), {2}, 31), Cache::kAlgNotEnoughUnlockedSpace);
  EXPECT_EQ(alg->getPagesCount(), 1u);
  EXPECT_EQ(alg->getUsedBytes(), 70u);
  EXPECT_TRUE(rec.notices.empty());
  EXPECT_EQ(alg->addPage(K(2), {2}, 30), 0);
  // A resident locked key cannot be replaced.
  EXPECT_EQ(alg->addPage(K(1), {9}, 10), Cache::kAlgPageLocked);
  EXPECT_EQ(alg->getPage(K(1))->value, 1u);
  EXPECT_EQ(alg->evictPage(K(1)), Cache::kAlgPageLocked);
  EXPECT_EQ(alg->evictPage(K(7)), Cache::kAlgPageNotInCache);
  EXPECT_TRUE(rec.notices.empty());
}

TYPED_TEST(BothAlgs, LockAndUnlock) {
  Recorder rec;
  auto alg = make<TypeParam>(100, rec);
  // Both calls return false for a key that is not resident, and true otherwise, even when the lock
  // state does not change.
  EXPECT_FALSE(alg->lock(K(1)));
  EXPECT_FALSE(alg->unlock(K(1)));
  ASSERT_EQ(alg->addPage(K(1), {1}, 10), 0);
  EXPECT_TRUE(alg->unlock(K(1)));  // not locked: accepted
  EXPECT_TRUE(alg->lock(K(1)));
  // A second lock must not count the 10 bytes twice, and a single unlock below is enough to
  // release the block.
  EXPECT_TRUE(alg->lock(K(1)));  // locks are not counted
  EXPECT_TRUE(alg->isLocked(K(1)));
  EXPECT_EQ(alg->getLockedBytes(), 10u);
  EXPECT_EQ(alg->getLockedPagesCount(), 1u);
  EXPECT_TRUE(alg->unlock(K(1)));
  EXPECT_FALSE(alg->isLocked(K(1)));
  EXPECT_EQ(alg->getLockedBytes(), 0u);
  EXPECT_EQ(alg->getLockedPagesCount(), 0u);
}

TYPED_TEST(BothAlgs, UnlockedBlockIsMostRecent) {
  Recorder rec;
  auto alg = make<TypeParam>(100, rec);
  for (u32 id = 1; id <= 3; ++id) ASSERT_EQ(alg->addPage(K(id), {id}, 30), 0);
  // Locking and unlocking turns the age order 1, 2, 3 into 2, 3, 1. With 90 of 100 bytes used,
  // dropping the 30 bytes of block 2 gives exactly the 40 free bytes wanted.
  ASSERT_TRUE(alg->lock(K(1)));
  ASSERT_TRUE(alg->unlock(K(1)));
  // 1 is now the newest block of its list; 2 is the oldest unlocked one.
  EXPECT_EQ(alg->makeFreeBytes(40), 40u);
  EXPECT_EQ(rec.ids(), std::vector<u32>({2}));
}

TYPED_TEST(BothAlgs, ReplacingAKeyNotifiesTheOldBlock) {
  Recorder rec;
  auto alg = make<TypeParam>(100, rec);
  ASSERT_EQ(alg->addPage(K(1), {11}, 40), 0);
  // Replacing counts as evicting the old block: the notice carries the old value 11 and the old
  // size 40, and the used bytes fall to the new 20.
  ASSERT_EQ(alg->addPage(K(1), {12}, 20), 0);
  ASSERT_EQ(rec.notices.size(), 1u);
  EXPECT_EQ(rec.notices[0].value, 11u);
  EXPECT_EQ(rec.notices[0].size, 40u);
  EXPECT_EQ(alg->getUsedBytes(), 20u);
  EXPECT_EQ(alg->getPagesCount(), 1u);
  TBlock out{0};
  EXPECT_TRUE(alg->getPage(K(1), out));
  EXPECT_EQ(out.value, 12u);
  EXPECT_FALSE(alg->getPage(K(2), out));
}

TYPED_TEST(BothAlgs, EvictRange) {
  Recorder rec;
  auto alg = make<TypeParam>(1000, rec);
  ASSERT_EQ(alg->addPage(TKey{0, 5}, {0}, 10), 0);
  for (u32 id = 1; id <= 3; ++id) ASSERT_EQ(alg->addPage(K(id), {id}, 10), 0);
  ASSERT_EQ(alg->addPage(TKey{2, 0}, {0}, 10), 0);
  // A reversed range is treated as empty and succeeds. False is reserved for a range in which a
  // locked block had to stay.
  EXPECT_TRUE(alg->evictRange(K(3), K(1)));  // last below first
  EXPECT_TRUE(rec.notices.empty());
  ASSERT_TRUE(alg->lock(K(2)));
  // The locked block 2 does not stop the walk: 1 and 3 on either side are still evicted, and the
  // result reports that something remained.
  EXPECT_FALSE(alg->evictRange(TKey{1, 0}, TKey{1, 0xFFFFFFFF}));
  EXPECT_EQ(rec.ids(), std::vector<u32>({1, 3}));
  EXPECT_TRUE(alg->isPageInCache(K(2)));
  EXPECT_TRUE(alg->isPageInCache(TKey{0, 5}));
  EXPECT_TRUE(alg->isPageInCache(TKey{2, 0}));
  EXPECT_TRUE(alg->evictRange(TKey{3, 0}, TKey{3, 9}));  // empty range
  // What remains is the locked block and the two blocks of owners 0 and 2, which lie just outside
  // the range.
  EXPECT_EQ(alg->getPagesCount(), 3u);
}

TYPED_TEST(BothAlgs, EvictAllAndClear) {
  Recorder rec;
  auto alg = make<TypeParam>(1000, rec);
  for (u32 id = 1; id <= 4; ++id) ASSERT_EQ(alg->addPage(K(id), {id}, 10), 0);
  ASSERT_TRUE(alg->lock(K(2)));
  // The flag says whether locked blocks go too. False leaves block 2 in place, and true then
  // evicts it with a notice and takes its bytes off the locked totals.
  alg->evictAll(false);
  EXPECT_EQ(rec.notices.size(), 3u);
  EXPECT_EQ(alg->getPagesCount(), 1u);
  EXPECT_TRUE(alg->isLocked(K(2)));
  alg->evictAll(true);
  EXPECT_EQ(rec.notices.size(), 4u);
  EXPECT_EQ(rec.notices.back().key, K(2));
  EXPECT_EQ(alg->getPagesCount(), 0u);
  EXPECT_EQ(alg->getUsedBytes(), 0u);
  EXPECT_EQ(alg->getLockedBytes(), 0u);
  EXPECT_EQ(alg->getLockedPagesCount(), 0u);

  for (u32 id = 1; id <= 4; ++id) ASSERT_EQ(alg->addPage(K(id), {id}, 10), 0);
  // Sets up a lock, a hit and a miss so that clear has state of each kind to reset.
  alg->lock(K(1));
  alg->getPage(K(3));
  alg->getPage(K(9));
  rec.notices.clear();
  alg->clear();
  EXPECT_TRUE(rec.notices.empty());
  EXPECT_EQ(alg->getPagesCount(), 0u);
  EXPECT_EQ(alg->getUsedBytes(), 0u);
  EXPECT_EQ(alg->getLockedBytes(), 0u);
  EXPECT_FALSE(alg->isPageInCache(K(3)));
  const Cache::AlgCounters* c = alg->getCounters();
  EXPECT_EQ(c->hits, 0u);
  EXPECT_EQ(c->misses, 0u);
  EXPECT_EQ(c->histogram, std::vector<u32>(8, 0));
  // Still usable, and a cleared ARC holds no ghosts: a re-add goes to T1.
  EXPECT_EQ(alg->addPage(K(1), {1}, 10), 0);
  // Destroying the algorithm here, while the recorder is still alive, lets the next line see
  // whether a notice was sent.
  alg.reset();  // destruction sends no notice either
  EXPECT_TRUE(rec.notices.empty());
}

TYPED_TEST(BothAlgs, HitHistogram) {
  Recorder rec;
  auto alg = make<TypeParam>(1000, rec);
  ASSERT_EQ(alg->addPage(K(1), {1}, 10), 0);
  ASSERT_EQ(alg->addPage(K(2), {2}, 10), 0);
  // A block's level is its hit count, held at 7. Nine hits put block 1 in the last slot and one
  // hit puts block 2 in slot 1, while the hit counter still reaches 10.
  for (int i = 0; i < 9; ++i) alg->getPage(K(1));  // saturates at level 7
  alg->getPage(K(2));
  alg->getPage(K(3));
  const Cache::AlgCounters* c = alg->getCounters();
  EXPECT_EQ(c->hits, 10u);
  EXPECT_EQ(c->misses, 1u);
  EXPECT_EQ(c->histogram, std::vector<u32>({0, 1, 0, 0, 0, 0, 0, 1}));
  alg->evictPage(K(1));  // evictions leave the histogram alone
  EXPECT_EQ(c->histogram, std::vector<u32>({0, 1, 0, 0, 0, 0, 0, 1}));
  // False clears the hit and miss counters but keeps the histogram, which still matches the levels
  // stored in the blocks.
  alg->resetCounters(false);
  EXPECT_EQ(c->hits, 0u);
  EXPECT_EQ(c->misses, 0u);
  EXPECT_EQ(c->histogram, std::vector<u32>({0, 1, 0, 0, 0, 0, 0, 1}));
}

TYPED_TEST(BothAlgs, FullResetCannotWrapTheHistogram) {
  Recorder rec;
  auto alg = make<TypeParam>(1000, rec);
  ASSERT_EQ(alg->addPage(K(1), {1}, 10), 0);
  ASSERT_EQ(alg->addPage(K(2), {2}, 10), 0);
  alg->getPage(K(1));
  alg->getPage(K(1));
  // Block 1 stands at level 2 here. If a full reset zeroed the histogram but kept that level, its
  // next hit would lower slot 2 below zero and wrap the unsigned count.
  alg->resetCounters(true);
  const Cache::AlgCounters* c = alg->getCounters();
  // The resident blocks start again at level 0 and are counted there.
  EXPECT_EQ(c->histogram, std::vector<u32>({2, 0, 0, 0, 0, 0, 0, 0}));
  alg->getPage(K(1));
  alg->getPage(K(2));
  alg->getPage(K(2));
  EXPECT_EQ(c->histogram, std::vector<u32>({0, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c->hits, 3u);
}

TYPED_TEST(BothAlgs, AdjustCacheSize) {
  Recorder rec;
  auto alg = make<TypeParam>(100, rec);
  EXPECT_EQ(alg->adjustCacheSize(50), 50);
  EXPECT_EQ(alg->getCacheSize(), 150u);
  // The return value is the change that was applied, not the one requested: from 150 the size can
  // drop by 150 at most.
  EXPECT_EQ(alg->adjustCacheSize(-1000), -150);
  EXPECT_EQ(alg->getCacheSize(), 0u);
  EXPECT_EQ(alg->setCacheSize(100), 100u);
  ASSERT_EQ(alg->addPage(K(1), {1}, 60), 0);
  alg->lock(K(1));
  // Never below what is locked (ARC) or resident (LRU).
  EXPECT_EQ(alg->setCacheSize(10), 60u);
  EXPECT_TRUE(rec.notices.empty());
}

TYPED_TEST(BothAlgs, DumpStatusIntoBuffer) {
  Recorder rec;
  auto alg = make<TypeParam>(100, rec);
  char buf[200];
  std::memset(buf, 'x', sizeof(buf));
  // The length includes the terminator: 1 leaves room for the terminator alone, 0 writes nothing,
  // and 5 cuts the text to four characters. A null buffer is handed back as null.
  EXPECT_EQ(alg->dumpStatus(buf, 1), buf);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');
  EXPECT_EQ(alg->dumpStatus(nullptr, 10), nullptr);
  buf[0] = 'x';
  alg->dumpStatus(buf, 0);
  EXPECT_EQ(buf[0], 'x');
  alg->dumpStatus(buf, 5);
  EXPECT_EQ(std::strlen(buf), 4u);
  EXPECT_GT(alg->calcMemoryUsed(), 0u);
}

// ---------------------------------------------------------------------------
// LRU.

TEST(LruAlg, VictimIsLeastRecentlyUsed) {
  {
    Recorder rec;
    Lru lru(100);
    lru.setEvictionNotification(&rec);
    ASSERT_EQ(lru.addPage(K(1), {1}, 40), 0);
    ASSERT_EQ(lru.addPage(K(2), {2}, 40), 0);
    EXPECT_TRUE(rec.notices.empty());
    // 80 bytes are in use and 40 more do not fit in 100, so one block must go; evicting block 1
    // leaves 40 + 40 = 80.
    ASSERT_EQ(lru.addPage(K(3), {3}, 40), 0);
    EXPECT_EQ(rec.ids(), std::vector<u32>({1}));
    EXPECT_EQ(rec.notices[0].size, 40u);
    EXPECT_EQ(lru.getUsedBytes(), 80u);
  }
  {
    Recorder rec;
    Lru lru(100);
    lru.setEvictionNotification(&rec);
    ASSERT_EQ(lru.addPage(K(1), {1}, 40), 0);
    ASSERT_EQ(lru.addPage(K(2), {2}, 40), 0);
    // The hit makes block 1 the newest, so the same third add now costs block 2.
    ASSERT_NE(lru.getPage(K(1)), nullptr);
    ASSERT_EQ(lru.addPage(K(3), {3}, 40), 0);
    EXPECT_EQ(rec.ids(), std::vector<u32>({2}));
  }
}

TEST(LruAlg, SetCacheSizeEvictsFromTheBack) {
  Recorder rec;
  Lru lru(100);
  lru.setEvictionNotification(&rec);
  for (u32 id = 1; id <= 4; ++id) ASSERT_EQ(lru.addPage(K(id), {id}, 25), 0);
  // After the hit the age order is 2, 3, 4, 1. Shrinking to 60 needs two victims, since the first
  // takes the used bytes from 100 to 75 and the second to 50.
  lru.getPage(K(1));
  EXPECT_EQ(lru.setCacheSize(60), 60u);
  EXPECT_EQ(rec.ids(), std::vector<u32>({2, 3}));
  EXPECT_EQ(lru.getUsedBytes(), 50u);
  EXPECT_EQ(streamStatus(lru), "No status");
}

TEST(LruAlg, MakeFreeBytesStopsAtLockedBlocks) {
  Recorder rec;
  Lru lru(100);
  lru.setEvictionNotification(&rec);
  for (u32 id = 1; id <= 3; ++id) ASSERT_EQ(lru.addPage(K(id), {id}, 30), 0);
  lru.lock(K(2));
  // Eviction steps over the locked block 2 and goes on to 3. The result is the free space reached,
  // 10 + 30 + 30 = 70, which may be less than was asked for.
  EXPECT_EQ(lru.makeFreeBytes(100), 70u);
  EXPECT_EQ(rec.ids(), std::vector<u32>({1, 3}));
  EXPECT_FALSE(lru.evictLastPage());
}

// ---------------------------------------------------------------------------
// ARC.

TEST(ArcAlg, TopOfT1Rule) {
  for (u32 rule : {1u, 0u}) {
    SCOPED_TRACE(rule);
    Recorder rec;
    Arc arc(1000);
    arc.setEvictionNotification(&rec);
    arc.setTopOfT1Rule(rule);
    ASSERT_EQ(arc.addPage(K(1), {1}, 10), 0);
    EXPECT_EQ(arc.locate(K(1)), Arc::kInT1);
    arc.getPage(K(1));
    arc.getPage(K(1));
    EXPECT_EQ(arc.locate(K(1)), rule == 1 ? Arc::kInT1 : Arc::kInT2);
    ASSERT_EQ(arc.addPage(K(2), {2}, 10), 0);
    arc.getPage(K(1));
    EXPECT_EQ(arc.locate(K(1)), Arc::kInT2);
    EXPECT_EQ(arc.getSecondSide().pages, 1u);
    EXPECT_EQ(arc.getSecondSide().bytes, 10u);
    EXPECT_EQ(arc.getFirstSide().pages, 1u);
  }
}

// A resident set of T1 = {B} and T2 = {A} is built first. Adding C needs space, and as T1 holds
// more than the target of 0, B is evicted and remembered as a ghost in B1.
TEST(ArcAlg, GhostHitInB1RaisesTarget) {
  Recorder rec;
  Arc arc(100);
  arc.setEvictionNotification(&rec);
  ASSERT_EQ(arc.getTarget(), 0u);
  ASSERT_EQ(arc.addPage(K('A'), {'A'}, 40), 0);
  ASSERT_EQ(arc.addPage(K('B'), {'B'}, 40), 0);
  arc.getPage(K('A'));
  EXPECT_EQ(arc.locate(K('A')), Arc::kInT2);
  ASSERT_EQ(arc.addPage(K('C'), {'C'}, 40), 0);
  EXPECT_EQ(rec.ids(), std::vector<u32>({'B'}));
  EXPECT_EQ(arc.locate(K('B')), Arc::kInB1);
  EXPECT_FALSE(arc.isPageInCache(K('B')));  // ghosts are not resident
  EXPECT_EQ(arc.getFirstSide().ghostBytes, 40u);

  // Re-adding a B1 ghost raises the target, here by the cap of a tenth of the cache, 100 / 10 =
  // 10. T1 with 40 bytes is still above that, so C is evicted, and B enters T2 directly.
  ASSERT_EQ(arc.addPage(K('B'), {'b'}, 40), 0);
  EXPECT_EQ(arc.getTarget(), 10u);
  EXPECT_EQ(arc.locate(K('B')), Arc::kInT2);
  EXPECT_EQ(arc.locate(K('C')), Arc::kInB1);
  EXPECT_EQ(rec.ids(), std::vector<u32>({'B', 'C'}));
  EXPECT_EQ(arc.getSecondSide().pages, 2u);
  EXPECT_EQ(arc.getFirstSide().pages, 0u);
  EXPECT_EQ(arc.getUsedBytes(), 80u);
  EXPECT_EQ(streamStatus(arc), "T1=(0p,0b,0.0%) T2=(2p,80b,100.0%) p=10.0% B=1p");
  char buf[128];
  arc.dumpStatus(buf, sizeof(buf));
  // The buffer form has a space after the first comma inside the brackets and the stream form has
  // none, so the two texts are compared separately.
  EXPECT_STREQ(buf, "T1=(0p, 0b,0.0%) T2=(2p, 80b,100.0%) p=10.0% B=1p");
}

TEST(ArcAlg, FirstGhostDroppedWhenT1AndB1ExceedCache) {
  Recorder rec;
  Arc arc(100);
  arc.setEvictionNotification(&rec);
  // The third add evicts block 1 into B1, which makes T1 + B1 = 80 + 40 = 120 bytes. That is over
  // the cache size of 100, so the ghost is dropped at once and block 1 is forgotten.
  for (u32 id = 1; id <= 3; ++id) ASSERT_EQ(arc.addPage(K(id), {id}, 40), 0);
  EXPECT_EQ(rec.ids(), std::vector<u32>({1}));
  EXPECT_EQ(arc.locate(K(1)), Arc::kAbsent);
  EXPECT_EQ(arc.getFirstSide().ghostPages, 0u);
  // Not a ghost hit: back into T1 with p unchanged.
  ASSERT_EQ(arc.addPage(K(1), {1}, 40), 0);
  EXPECT_EQ(arc.locate(K(1)), Arc::kInT1);
  EXPECT_EQ(arc.getTarget(), 0u);
}

TEST(ArcAlg, ExplicitEvictionLeavesAGhost) {
  Recorder rec;
  Arc arc(1000);
  arc.setEvictionNotification(&rec);
  ASSERT_EQ(arc.addPage(K(1), {1}, 50), 0);
  ASSERT_EQ(arc.addPage(K(2), {2}, 50), 0);
  EXPECT_EQ(arc.evictPage(K(1)), 0);
  EXPECT_EQ(arc.locate(K(1)), Arc::kInB1);
  EXPECT_EQ(rec.ids(), std::vector<u32>({1}));
  ASSERT_EQ(arc.addPage(K(1), {1}, 50), 0);
  EXPECT_EQ(arc.locate(K(1)), Arc::kInT2);
  // average (50 + 50) / 2 = 50, ratio 1, cap 100: p = 50.
  EXPECT_EQ(arc.getTarget(), 50u);
  EXPECT_EQ(arc.getFirstSide().ghostPages, 0u);
}

// Block 1 is led from T1 through B1 to T2 and then to B2, because a block must have been in T2 to
// leave a B2 ghost.
TEST(ArcAlg, GhostHitInB2LowersTarget) {
  Recorder rec;
  Arc arc(1000);
  arc.setEvictionNotification(&rec);
  ASSERT_EQ(arc.addPage(K(1), {1}, 100), 0);
  ASSERT_EQ(arc.addPage(K(2), {2}, 100), 0);
  ASSERT_EQ(arc.addPage(K(3), {3}, 100), 0);
  arc.evictPage(K(1));
  ASSERT_EQ(arc.addPage(K(1), {1}, 100), 0);  // B1 hit: p = min(avg 100, cap 100)
  EXPECT_EQ(arc.getTarget(), 100u);
  arc.evictPage(K(1));  // from T2 into B2
  EXPECT_EQ(arc.locate(K(1)), Arc::kInB2);
  arc.evictPage(K(2));  // B1 100 vs B2 100
  arc.evictPage(K(3));  // B1 200 vs B2 100
  // B2 hit: ratio B1 / B2 = 2, average 100, step 200 capped at 100.
  ASSERT_EQ(arc.addPage(K(1), {1}, 100), 0);
  EXPECT_EQ(arc.getTarget(), 0u);
  EXPECT_EQ(arc.locate(K(1)), Arc::kInT2);
}

TEST(ArcAlg, AllLockedNothingEvictable) {
  Recorder rec;
  Arc arc(100);
  arc.setEvictionNotification(&rec);
  ASSERT_EQ(arc.addPage(K(1), {1}, 30), 0);
  ASSERT_EQ(arc.addPage(K(2), {2}, 30), 0);
  arc.getPage(K(1));  // a locked block may still change sides
  arc.lock(K(1));
  arc.lock(K(2));
  EXPECT_FALSE(arc.evictLastPage());
  // Nothing can be evicted, so the result is just the space that was free from the start, 100 - 60
  // = 40.
  EXPECT_EQ(arc.makeFreeBytes(100), 40u);
  EXPECT_TRUE(rec.notices.empty());
  EXPECT_EQ(arc.getLockedBytes(), 60u);
  // With only a locked block in T1, T2 gives up its block even though T1 > p.
  arc.unlock(K(1));
  EXPECT_EQ(arc.locate(K(1)), Arc::kInT2);
  EXPECT_TRUE(arc.evictLastPage());
  EXPECT_EQ(rec.ids(), std::vector<u32>({1}));
  EXPECT_EQ(arc.locate(K(1)), Arc::kInB2);
}

TEST(ArcAlg, SetCacheSizeScalesTarget) {
  Recorder rec;
  Arc arc(1000);
  arc.setEvictionNotification(&rec);
  for (u32 id = 1; id <= 2; ++id) ASSERT_EQ(arc.addPage(K(id), {id}, 100), 0);
  arc.evictPage(K(1));
  ASSERT_EQ(arc.addPage(K(1), {1}, 100), 0);
  ASSERT_EQ(arc.getTarget(), 100u);
  // The target keeps its share of the cache: 100 x 500 / 1000 = 50, and then 50 x 150 / 500 = 15.
  // The second shrink also has to evict one of the two 100-byte blocks.
  EXPECT_EQ(arc.setCacheSize(500), 500u);
  EXPECT_EQ(arc.getTarget(), 50u);
  EXPECT_TRUE(rec.notices.size() == 1u);  // 200 bytes still fit
  EXPECT_EQ(arc.setCacheSize(150), 150u);
  EXPECT_EQ(arc.getTarget(), 15u);
  EXPECT_EQ(arc.getUsedBytes(), 100u);
}

TEST(ArcAlg, DumpStatusEmpty) {
  // With no bytes at all the percentages must print as 0.0 and not come from a division by zero.
  Arc arc(0);
  EXPECT_EQ(streamStatus(arc), "T1=(0p,0b,0.0%) T2=(0p,0b,0.0%) p=0.0% B=0p");
  // The stream's own formatting is left as it was.
  std::ostringstream out;
  arc.dumpStatus(out);
  // 1.25 would come out with one decimal if dumpStatus left its own number format set on the
  // stream.
  out << ' ' << 1.25;
  EXPECT_EQ(out.str(), "T1=(0p,0b,0.0%) T2=(0p,0b,0.0%) p=0.0% B=0p 1.25");
}

// ---------------------------------------------------------------------------
// Randomised run against a reference model of what is resident.

struct ModelEntry {
  u32 value;
  u32 size;
  bool locked;
  u32 level;
  u64 used;  // last use, for the LRU order
};

// Drives one algorithm with random operations and predicts each result from m_Model. Entries leave
// the model through onEvict, which the algorithm triggers during its own calls, so oneOp works out
// its expectations before it calls.
template <typename A>
class RandomRun {
 public:
  explicit RandomRun(u32 seed) : m_Rng(seed), m_Alg(kCache) {
    // The handler is set in the body because m_Rec is declared after m_Alg and does not exist yet
    // when m_Alg is built.
    m_Alg.setEvictionNotification(&m_Rec);
    m_Alg.setPageSizeLimit(kLimit);
    m_Rec.hook = [this](const TKey& key, TBlock& block, u32 size) { onEvict(key, block, size); };
  }

  void run(int steps) {
    // A failed ASSERT only returns from the function it is in, so the loop asks for fatal failures
    // itself and stops at the first bad step.
    for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      SCOPED_TRACE(step);
      // Reset for each step, so that oneOp can count the notices of a single operation.
      m_Notices = 0;
      oneOp();
      check();
    }
  }

 private:
  // 24 keys of up to 100 bytes, about 50 on average, would need some 1200 bytes. A cache of 400
  // therefore keeps evicting and reloading.
  static constexpr u64 kCache = 400;
  static constexpr u32 kLimit = 120;
  static constexpr u32 kKeys = 24;

  static constexpr bool isArc() { return std::is_same_v<A, Arc>; }

  // Returns 0 to n - 1; n must be at least 1, as 0 - 1 would wrap to the whole u32 range.
  u32 rnd(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(m_Rng); }

  u64 lockedBytes() const {
    u64 sum = 0;
    for (auto& [id, e] : m_Model) sum += e.locked ? e.size : 0;
    return sum;
  }
  bool anyUnlocked() const {
    for (auto& [id, e] : m_Model)
      if (!e.locked) return true;
    return false;
  }

  // Runs inside a call of m_Alg. It checks that the victim was resident with the expected value
  // and size, then erases it from the model, so iterators oneOp holds to that entry are no longer
  // usable.
  void onEvict(const TKey& key, TBlock& block, u32 size) {
    ASSERT_FALSE(m_InClear) << "clear must not notify";
    auto it = m_Model.find(key.id);
    ASSERT_NE(it, m_Model.end()) << "notice for a block that is not resident: " << key.id;
    ASSERT_EQ(it->second.value, block.value);
    ASSERT_EQ(it->second.size, size);
    if (it->second.locked) {
      ASSERT_TRUE(m_EvictingLocked) << "locked block evicted: " << key.id;
    }
    // The order is checked only when the algorithm picks the victim itself. Explicit evictions,
    // and the old copy of a key being replaced, may concern a block of any age.
    if (!isArc() && m_ByChoice && key.id != m_Adding) {
      // LRU: the victim is the least recently used unlocked block.
      for (auto& [id, e] : m_Model)
        if (!e.locked) {
          ASSERT_LE(it->second.used, e.used) << key.id << " evicted before " << id;
        }
    }
    // The block has already left the algorithm's books.
    ASSERT_FALSE(m_Alg.isPageInCache(key));
    m_Model.erase(it);
    ++m_Notices;
  }

  // Mirrors a hit: the block moves up one histogram slot until level 7, where it stays. A locked
  // block keeps its stamp, since it gets a new place in the order when it is unlocked.
  void hit(ModelEntry& e) {
    if (e.level < 7) {
      --m_Hist[e.level];
      ++m_Hist[++e.level];
    }
    if (!e.locked) e.used = ++m_Clock;
  }

  void oneOp() {
    const u32 id = rnd(kKeys);
    const TKey key = K(id);
    // The thresholds below act as percentages: 40 adds, 25 lookups, 7 locks, 10 unlocks, 6 single
    // evictions, and the rest on rarer calls that reshape the whole cache.
    const u32 op = rnd(100);
    auto it = m_Model.find(id);
    const bool resident = it != m_Model.end();
    if (op < 40) {
      u32 size = 1 + rnd(100);
      if (rnd(30) == 0) size = kLimit + 1 + rnd(50);
      // Drawn after the oversize case and overrides it, so zero-byte blocks, which must be
      // accepted, also occur now and then.
      if (rnd(40) == 0) size = 0;
      const u32 value = ++m_Values;
      // The order of these tests is part of the contract: a locked resident key whose new size
      // does not fit reports the lack of space, not the lock.
      int expected = 0;
      if (size > kLimit) {
        expected = Cache::kAlgPageTooBig;
      } else if (m_Alg.getCacheSize() - lockedBytes() < size) {
        expected = Cache::kAlgNotEnoughUnlockedSpace;
      } else if (resident && it->second.locked) {
        expected = Cache::kAlgPageLocked;
      }
      m_ByChoice = true;
      m_Adding = id;
      // Taken before the call, because onEvict removes the old entry while addPage runs and the
      // iterator is then invalid.
      const u32 replaced = resident && expected == 0 ? 1 : 0;
      const u64 before = m_Model.size();
      const int r = m_Alg.addPage(key, {value}, size);
      m_ByChoice = false;
      m_Adding = kKeys;
      ASSERT_EQ(r, expected) << "size " << size;
      if (r != 0) {
        ASSERT_EQ(m_Notices, 0) << "a refused add changed something";
        ASSERT_EQ(m_Model.size(), before);
        return;
      }
      if (replaced) {
        ASSERT_FALSE(m_Model.count(id)) << "replaced block not notified";
      }
      // A replaced key starts over as unlocked, at level 0 and newest. The old copy's histogram
      // count stays, since evictions do not change the histogram.
      m_Model[id] = ModelEntry{value, size, false, 0, ++m_Clock};
      ++m_Hist[0];
      if constexpr (isArc()) {
        // Right after an add the sizes comply with all three bounds.
        const auto& t1 = m_Alg.getFirstSide();
        const auto& t2 = m_Alg.getSecondSide();
        const u64 c = m_Alg.getCacheSize();
        ASSERT_LE(t1.bytes + t1.ghostBytes, c);
        ASSERT_LE(t1.bytes + t2.bytes + t1.ghostBytes + t2.ghostBytes, 2 * c);
      }
    } else if (op < 65) {
      TBlock* block = m_Alg.getPage(key);
      // A ghost is not in the model, so for ARC this also checks that looking up a ghost yields no
      // block and counts as a miss.
      ASSERT_EQ(block != nullptr, resident);
      if (resident) {
        ASSERT_EQ(block->value, it->second.value);
        ++m_Hits;
        hit(it->second);
      } else {
        ++m_Misses;
      }
    } else if (op < 72) {
      ASSERT_EQ(m_Alg.lock(key), resident);
      if (resident) it->second.locked = true;
    } else if (op < 82) {
      ASSERT_EQ(m_Alg.unlock(key), resident);
      // Unlocking a block that was not locked succeeds but must not make it newer, so the stamp
      // changes only on a real unlock.
      if (resident && it->second.locked) {
        it->second.locked = false;
        it->second.used = ++m_Clock;
      }
    } else if (op < 88) {
      // 1 stands for a key that is not resident, 2 for a locked one and 0 for success; a notice
      // may come only with success.
      const int expected = !resident ? 1 : it->second.locked ? 2 : 0;
      ASSERT_EQ(m_Alg.evictPage(key), expected);
      ASSERT_EQ(m_Notices, expected == 0 ? 1 : 0);
    } else if (op < 91) {
      // The range may run past the last key, for example 23 to 28; the absent keys must not affect
      // the result.
      const u32 last = id + rnd(6);
      bool lockedInRange = false;
      for (auto& [k, e] : m_Model) lockedInRange |= k >= id && k <= last && e.locked;
      ASSERT_EQ(m_Alg.evictRange(key, K(last)), !lockedInRange);
      for (auto& [k, e] : m_Model) ASSERT_TRUE(k < id || k > last || e.locked);
    } else if (op < 95) {
      const u64 want = rnd(static_cast<u32>(m_Alg.getCacheSize()) + 1);
      m_ByChoice = true;
      const u64 got = m_Alg.makeFreeBytes(want);
      m_ByChoice = false;
      ASSERT_EQ(got, m_Alg.getFreeBytes());
      // Falling short is allowed only when each block still resident is locked.
      if (got < want) {
        ASSERT_FALSE(anyUnlocked());
      }
    } else if (op < 97) {
      const bool full = rnd(2) == 0;
      m_Alg.resetCounters(full);
      m_Hits = m_Misses = 0;
      if (full) {
        m_Hist.assign(8, 0);
        for (auto& [k, e] : m_Model) e.level = 0;
        m_Hist[0] = static_cast<u32>(m_Model.size());
      }
    } else if (op < 98) {
      const u64 size = 200 + rnd(400);
      m_ByChoice = true;
      // The size returned may be above the requested one when resident blocks hold it up, so the
      // used bytes are compared with the returned value.
      const u64 now = m_Alg.setCacheSize(size);
      m_ByChoice = false;
      ASSERT_GE(now, size);
      ASSERT_LE(m_Alg.getUsedBytes(), now);
    } else if (op < 99) {
      const bool all = rnd(3) == 0;
      m_EvictingLocked = all;
      m_Alg.evictAll(all);
      m_EvictingLocked = false;
      if (all) {
        ASSERT_TRUE(m_Model.empty());
      }
      for (auto& [k, e] : m_Model) ASSERT_TRUE(e.locked);
    } else {
      // clear sends no notices, so onEvict cannot empty the model and it is done by hand below.
      m_InClear = true;
      m_Alg.clear();
      m_InClear = false;
      m_Model.clear();
      m_Hist.assign(8, 0);
      m_Hits = m_Misses = 0;
    }
  }

  // Recomputes the totals from the model after each step and compares them with the algorithm's
  // running counters, so a counter that drifts is caught at the step that caused it.
  void check() {
    ASSERT_EQ(m_Alg.getPagesCount(), m_Model.size());
    u64 used = 0, locked = 0;
    u32 lockedCount = 0;
    for (auto& [id, e] : m_Model) {
      used += e.size;
      if (e.locked) {
        locked += e.size;
        ++lockedCount;
      }
    }
    ASSERT_EQ(m_Alg.getUsedBytes(), used);
    ASSERT_EQ(m_Alg.getLockedBytes(), locked);
    ASSERT_EQ(m_Alg.getLockedPagesCount(), lockedCount);
    ASSERT_LE(used, m_Alg.getCacheSize());
    ASSERT_EQ(m_Alg.getFreeBytes(), m_Alg.getCacheSize() - used);
    const Cache::AlgCounters* c = m_Alg.getCounters();
    ASSERT_EQ(c->hits, m_Hits);
    ASSERT_EQ(c->misses, m_Misses);
    ASSERT_EQ(c->histogram, m_Hist);
    if constexpr (isArc()) {
      const auto& t1 = m_Alg.getFirstSide();
      const auto& t2 = m_Alg.getSecondSide();
      ASSERT_EQ(t1.pages + t2.pages, m_Model.size());
      ASSERT_EQ(t1.lockedBytes + t2.lockedBytes, locked);
      ASSERT_LE(m_Alg.getTarget(), m_Alg.getCacheSize());
      // Locked blocks are not kept in the page lists, so the two lists together hold exactly the
      // unlocked ones.
      ASSERT_EQ(t1.pageList.size() + t2.pageList.size(), m_Model.size() - lockedCount);
      ASSERT_EQ(t1.ghostList.size(), t1.ghostPages);
      ASSERT_EQ(t2.ghostList.size(), t2.ghostPages);
      // Goes through the whole key space and not just the model, so an evicted key still listed in
      // T1 or T2 is found too.
      for (u32 id = 0; id < kKeys; ++id) {
        const auto where = m_Alg.locate(K(id));
        const bool inModel = m_Model.count(id) != 0;
        ASSERT_EQ(where == Arc::kInT1 || where == Arc::kInT2, inModel) << id;
      }
    }
    // Lookups through the memory agree with the model too.
    for (auto& [id, e] : m_Model) {
      ASSERT_TRUE(m_Alg.isPageInCache(K(id)));
      ASSERT_EQ(m_Alg.isLocked(K(id)), e.locked);
      ASSERT_EQ(m_Alg.getPageSize(K(id)), e.size);
    }
  }

  std::mt19937 m_Rng;
  A m_Alg;
  Recorder m_Rec;
  std::map<u32, ModelEntry> m_Model;
  std::vector<u32> m_Hist = std::vector<u32>(8, 0);
  u32 m_Hits = 0, m_Misses = 0, m_Values = 0;
  u64 m_Clock = 0;
  int m_Notices = 0;
  u32 m_Adding = kKeys;  // the key being added: its own replacement is not a choice
  bool m_InClear = false, m_EvictingLocked = false, m_ByChoice = false;
};

// The seeds are fixed and the trace names both seed and step, so a failing run can be repeated and
// stopped at the same operation.
TYPED_TEST(BothAlgs, RandomisedAgainstModel) {
  for (u32 seed : {1u, 7u, 2024u, 99991u}) {
    SCOPED_TRACE(seed);
    RandomRun<TypeParam> run(seed);
    run.run(6000);
  }
}

}  // namespace
