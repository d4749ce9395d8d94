// Cache::ReadCacheAlg: the interface of an eviction algorithm of the block read
// cache, over a key type and a block type.
//
// An algorithm owns no block memory. It records which blocks it holds, their
// sizes in bytes, their order and their locks, decides what to evict, and
// tells its eviction handler about every eviction (never on clear() or
// destruction). Blocks are stored by value; a pointer returned by getPage()
// stays valid until the block is evicted or the algorithm cleared.
//
// Key must be trivially copyable and ordered by operator<; the one-entry
// lookup memory compares keys bytewise, so a key type without padding (or
// with zeroed padding) gets the most out of it. Results of addPage() and
// evictPage() are AlgResult codes. No locking: one thread only.
#pragma once

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Buffer/ReadCache/EvictionHandler.h"
#include "SysUtils/SysTypes.h"

namespace Cache {

// Result codes of addPage() and evictPage().
enum AlgResult : int {
  kAlgSuccess = 0,
  kAlgPageNotInCache = 1,
  kAlgPageLocked = 2,
  kAlgPageTooBig = 3,  // also: no room could be made
  kAlgNotEnoughUnlockedSpace = 4,
};

// Hits, misses and the hit histogram of one algorithm. Bucket k counts the
// blocks added since the last reset whose hit level is now k.
struct AlgCounters {
  static constexpr u32 kBuckets = 8;
  static constexpr u32 kMaxHitLevel = kBuckets - 1;
  u32 hits = 0;
  u32 misses = 0;
  std::vector<u32> histogram = std::vector<u32>(kBuckets, 0);
};

template <typename Key, typename Block>
class ReadCacheAlg {
 public:
  static_assert(std::is_trivially_copyable_v<Key>, "keys are compared and copied bytewise");
  using Handler = EvictionHandler<Key, Block>;

  ReadCacheAlg() : m_Handler(nullptr) {}
  virtual ~ReadCacheAlg() = default;
  ReadCacheAlg(const ReadCacheAlg&) = delete;
  ReadCacheAlg& operator=(const ReadCacheAlg&) = delete;

  virtual const char* getName() const = 0;
  virtual const char* getVersion() const = 0;
  // Sets the cache size in bytes; returns the size now in force.
  virtual u64 setCacheSize(u64 size) = 0;
  // Changes the cache size by `change` (not below 0); returns the change applied.
  virtual i64 adjustCacheSize(i64 change) = 0;
  virtual u64 getCacheSize() const = 0;
  // Sum of the sizes given to addPage() for the resident blocks.
  virtual u64 getUsedBytes() const = 0;
  // Cache size minus used bytes.
  virtual u64 getFreeBytes() const = 0;
  virtual u32 getPagesCount() const = 0;
  virtual u32 getLockedPagesCount() const = 0;
  virtual u64 getLockedBytes() const = 0;
  virtual u32 getPageSizeLimit() const = 0;
  // Stores min(limit, the algorithm's maximum) and returns it.
  virtual u32 setPageSizeLimit(u32 limit) = 0;
  // Estimate of the heap memory the algorithm uses.
  virtual u64 calcMemoryUsed() const = 0;
  virtual bool isPageInCache(const Key& key) = 0;
  virtual bool isLocked(const Key& key) = 0;
  // A lookup: counts a hit or a miss and refreshes the block's position.
  virtual bool getPage(const Key& key, Block& out) = 0;
  virtual Block* getPage(const Key& key) = 0;
  // The resident block's size, 0 when absent.
  virtual u32 getPageSize(const Key& key) = 0;
  virtual int addPage(const Key& key, const Block& block, u32 size) = 0;
  // Locks keep a block from being evicted; they are not counted.
  virtual bool lock(const Key& key) = 0;
  virtual bool unlock(const Key& key) = 0;
  // Evicts unlocked blocks until `bytes` are free or none is left; returns
  // the free bytes reached.
  virtual u64 makeFreeBytes(u64 bytes) = 0;
  virtual int evictPage(const Key& key) = 0;
  // Evicts the unlocked resident blocks with first <= key <= last; false when
  // a locked block had to be skipped.
  virtual bool evictRange(const Key& first, const Key& last) = 0;
  virtual void evictAll(bool includeLocked) = 0;
  // Drops everything without telling the handler.
  virtual void clear() = 0;
  virtual void setEvictionNotification(Handler* handler) { m_Handler = handler; }
  virtual const AlgCounters* getCounters() const { return &m_Counters; }
  virtual void resetCounters(bool full) = 0;
  // Writes the status text into `buffer`, at most `length` bytes including the
  // terminating 0; nothing for a null buffer or length 0. Returns `buffer`.
  virtual char* dumpStatus(char* buffer, u32 length) {
    if (buffer == nullptr || length == 0) return buffer;
    std::ostringstream text;
    dumpStatus(text);
    copyStatus(buffer, length, text.str().c_str());
    return buffer;
  }
  virtual std::ostream& dumpStatus(std::ostream& out) {
    out << "No status";
    return out;
  }

 protected:
  // A block was added at hit level 0.
  void countAdded() { ++m_Counters.histogram[0]; }
  // A lookup hit a block at hit level `level`; returns its new level.
  u32 countHit(u32 level) {
    ++m_Counters.hits;
    if (level >= AlgCounters::kMaxHitLevel) return level;
    std::vector<u32>& h = m_Counters.histogram;
    // Every resident block is counted in the bucket of its level (see
    // resetCountersTo), so the bucket cannot be empty here; stay at zero
    // rather than wrap should that ever break.
    if (h[level] > 0) --h[level];
    ++h[level + 1];
    return level + 1;
  }
  void countMiss() { ++m_Counters.misses; }
  // Resets hits and misses; a full reset also empties the histogram and
  // counts the `resident` blocks anew in bucket 0, the level the caller has
  // put them back to, so that their later hits find their counts.
  void resetCountersTo(bool full, u32 resident) {
    m_Counters.hits = 0;
    m_Counters.misses = 0;
    if (!full) return;
    for (u32& bucket : m_Counters.histogram) bucket = 0;
    m_Counters.histogram[0] = resident;
  }
  void clearCounters() {
    m_Counters.hits = 0;
    m_Counters.misses = 0;
    for (u32& bucket : m_Counters.histogram) bucket = 0;
  }
  void notifyEvicted(const Key& key, const Block& block, u32 size) {
    if (m_Handler == nullptr) return;
    Key keyCopy = key;
    Block blockCopy = block;
    m_Handler->onEvictPage(keyCopy, blockCopy, size);
  }
  // Copies `text` into buffer[0, length), zero-filling the rest; the last
  // byte is always 0, so a long text is cut at length - 1 bytes.
  static void copyStatus(char* buffer, u32 length, const char* text) {
    const std::size_t len = std::strlen(text);
    const std::size_t n = len < length - 1 ? len : length - 1;
    std::memcpy(buffer, text, n);
    std::memset(buffer + n, 0, length - n);
  }
  static bool sameKey(const Key& a, const Key& b) { return std::memcmp(&a, &b, sizeof(Key)) == 0; }

  AlgCounters m_Counters;
  Handler* m_Handler;
};

}  // namespace Cache
