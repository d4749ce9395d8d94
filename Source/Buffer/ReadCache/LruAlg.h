// Cache::LruAlg: least-recently-used eviction, in bytes, over Key and Block.
//
// Resident blocks live in an ordered map; the unlocked ones are also kept in a
// recency list, most recently used first, and the victim is always the back
// of that list. Locked blocks leave the list and are never chosen. Every block
// has its own size (at most 0x0FFFFFFF bytes); the cache size bounds their
// sum. The handler given by setEvictionNotification() must outlive the
// algorithm; see ReadCacheAlg for the meaning of the results.
#pragma once

#include <iterator>
#include <list>
#include <map>

#include "Buffer/ReadCache/ReadCacheAlg.h"

namespace Cache {

template <typename Key, typename Block>
class LruAlg : public ReadCacheAlg<Key, Block> {
  using Base = ReadCacheAlg<Key, Block>;

 public:
  static constexpr u32 kMaxPageSize = 0x0FFFFFFF;

  class MapElement;
  using Map = std::map<Key, MapElement>;
  using MapIter = typename Map::iterator;
  using List = std::list<MapIter>;

  // One resident block: a state word (bit 0 locked, bits 1-3 hit level, bits
  // 4-31 size), the block and its place in the recency list (the list's end
  // while locked).
  class MapElement {
   public:
    MapElement(const Block& block, u32 size, typename List::iterator pos)
        : m_Word(size << 4), m_Block(block), m_Pos(pos) {}
    bool locked() const { return (m_Word & 1u) != 0; }
    void setLocked(bool on) { m_Word = on ? (m_Word | 1u) : (m_Word & ~1u); }
    u32 hitLevel() const { return (m_Word >> 1) & 7u; }
    void setHitLevel(u32 level) { m_Word = (m_Word & ~(7u << 1)) | ((level & 7u) << 1); }
    u32 size() const { return m_Word >> 4; }
    Block& block() { return m_Block; }
    typename List::iterator& pos() { return m_Pos; }

   private:
    u32 m_Word;
    Block m_Block;
    typename List::iterator m_Pos;
  };

  explicit LruAlg(u64 cacheSize)
      : m_CacheSize(cacheSize),
        m_UsedBytes(0),
        m_PageSizeLimit(kMaxPageSize),
        m_LockedBytes(0),
        m_LockedPages(0),
        m_HasLast(false) {}
  ~LruAlg() override = default;

  const char* getName() const override { return "LRU"; }
  const char* getVersion() const override { return "1.03"; }

  u64 setCacheSize(u64 size) override {
    if (m_CacheSize > size) makeFreeBytes(m_CacheSize - size);
    m_CacheSize = size > m_UsedBytes ? size : m_UsedBytes;
    return m_CacheSize;
  }
  i64 adjustCacheSize(i64 change) override {
    const i64 before = static_cast<i64>(m_CacheSize);
    const i64 wanted = before + change;
    setCacheSize(wanted < 0 ? 0 : static_cast<u64>(wanted));
    return static_cast<i64>(m_CacheSize) - before;
  }
  u64 getCacheSize() const override { return m_CacheSize; }
  u64 getUsedBytes() const override { return m_UsedBytes; }
  u64 getFreeBytes() const override {
    return m_CacheSize > m_UsedBytes ? m_CacheSize - m_UsedBytes : 0;
  }
  u32 getPagesCount() const override { return static_cast<u32>(m_Map.size()); }
  u32 getLockedPagesCount() const override { return m_LockedPages; }
  u64 getLockedBytes() const override { return m_LockedBytes; }
  u32 getPageSizeLimit() const override { return m_PageSizeLimit; }
  u32 setPageSizeLimit(u32 limit) override {
    m_PageSizeLimit = limit < kMaxPageSize ? limit : kMaxPageSize;
    return m_PageSizeLimit;
  }
  u64 calcMemoryUsed() const override {
    const u64 mapNode = 4 * sizeof(void*) + sizeof(typename Map::value_type);
    const u64 listNode = 2 * sizeof(void*) + sizeof(MapIter);
    return sizeof(*this) + m_Map.size() * mapNode + m_List.size() * listNode;
  }

  bool isPageInCache(const Key& key) override { return find(key) != m_Map.end(); }
  bool isLocked(const Key& key) override {
    MapIter it = find(key);
    return it != m_Map.end() && it->second.locked();
  }
  bool getPage(const Key& key, Block& out) override {
    Block* block = getPage(key);
    if (block == nullptr) return false;
    out = *block;
    return true;
  }
  Block* getPage(const Key& key) override {
    MapIter it = find(key);
    if (it == m_Map.end()) {
      this->countMiss();
      return nullptr;
    }
    MapElement& e = it->second;
    e.setHitLevel(this->countHit(e.hitLevel()));
    if (!e.locked()) m_List.splice(m_List.begin(), m_List, e.pos());
    return &e.block();
  }
  u32 getPageSize(const Key& key) override {
    MapIter it = find(key);
    return it == m_Map.end() ? 0 : it->second.size();
  }

  int addPage(const Key& key, const Block& block, u32 size) override {
    if (size > m_PageSizeLimit) return kAlgPageTooBig;
    if (m_CacheSize < m_LockedBytes || m_CacheSize - m_LockedBytes < size)
      return kAlgNotEnoughUnlockedSpace;
    if (evictPage(key) == kAlgPageLocked) return kAlgPageLocked;
    if (getFreeBytes() < size) makeFreeBytes(size);
    if (getFreeBytes() < size) return kAlgPageTooBig;
    MapIter it = m_Map.emplace(key, MapElement(block, size, m_List.end())).first;
    remember(key, it);
    m_List.push_front(it);
    it->second.pos() = m_List.begin();
    this->countAdded();
    m_UsedBytes += size;
    return kAlgSuccess;
  }

  bool lock(const Key& key) override {
    MapIter it = find(key);
    if (it == m_Map.end()) return false;
    MapElement& e = it->second;
    if (e.locked()) return true;
    m_List.erase(e.pos());
    e.pos() = m_List.end();
    e.setLocked(true);
    m_LockedBytes += e.size();
    ++m_LockedPages;
    return true;
  }
  bool unlock(const Key& key) override {
    MapIter it = find(key);
    if (it == m_Map.end()) return false;
    MapElement& e = it->second;
    if (!e.locked()) return true;
    m_List.push_front(it);
    e.pos() = m_List.begin();
    e.setLocked(false);
    m_LockedBytes -= e.size();
    --m_LockedPages;
    return true;
  }

  u64 makeFreeBytes(u64 bytes) override {
    while (getFreeBytes() < bytes) {
      if (!evictLastPage()) break;
    }
    return getFreeBytes();
  }
  int evictPage(const Key& key) override {
    MapIter it = find(key);
    if (it == m_Map.end()) return kAlgPageNotInCache;
    if (it->second.locked()) return kAlgPageLocked;
    evictPage(it);
    return kAlgSuccess;
  }
  bool evictRange(const Key& first, const Key& last) override {
    if (last < first) return true;
    bool noneLocked = true;
    MapIter it = m_Map.lower_bound(first);
    while (it != m_Map.end() && !(last < it->first)) {
      MapIter next = std::next(it);
      if (it->second.locked()) {
        noneLocked = false;
      } else {
        const Key key = it->first;
        evictPage(key);
      }
      it = next;
    }
    return noneLocked;
  }
  void evictAll(bool includeLocked) override {
    while (evictLastPage()) {
    }
    if (!includeLocked) return;
    while (!m_Map.empty()) evictPage(m_Map.begin());
    m_LockedBytes = 0;
    m_LockedPages = 0;
  }
  void clear() override {
    m_List.clear();
    m_Map.clear();
    m_UsedBytes = 0;
    m_LockedBytes = 0;
    m_LockedPages = 0;
    m_HasLast = false;
    this->clearCounters();
  }
  void resetCounters(bool full) override {
    if (full) {
      for (auto& entry : m_Map) entry.second.setHitLevel(0);
    }
    this->resetCountersTo(full, static_cast<u32>(m_Map.size()));
  }

  // Evicts the least recently used unlocked block; false when there is none.
  virtual bool evictLastPage() {
    if (m_List.empty()) return false;
    evictPage(m_List.back());
    return true;
  }

 protected:
  // Takes the entry off the books, then tells the handler.
  virtual void evictPage(MapIter it) {
    MapElement& e = it->second;
    if (!e.locked()) m_List.erase(e.pos());
    if (m_HasLast && m_LastFound && m_LastIter == it) m_HasLast = false;
    const Key key = it->first;
    const Block block = e.block();
    const u32 size = e.size();
    m_Map.erase(it);
    m_UsedBytes -= size;
    this->notifyEvicted(key, block, size);
  }

 private:
  // The lookup memory first, then the map; remembers what it found.
  MapIter find(const Key& key) {
    if (m_HasLast && Base::sameKey(m_LastKey, key)) return m_LastFound ? m_LastIter : m_Map.end();
    MapIter it = m_Map.find(key);
    remember(key, it);
    return it;
  }
  void remember(const Key& key, MapIter it) {
    std::memcpy(static_cast<void*>(&m_LastKey), &key, sizeof(Key));
    m_LastFound = it != m_Map.end();
    m_LastIter = it;
    m_HasLast = true;
  }

  Map m_Map;
  List m_List;
  u64 m_CacheSize;
  u64 m_UsedBytes;
  u32 m_PageSizeLimit;
  u64 m_LockedBytes;
  u32 m_LockedPages;
  // The lookup memory: the last key looked up and what it found.
  bool m_HasLast;
  bool m_LastFound = false;
  Key m_LastKey{};
  MapIter m_LastIter{};
};

}  // namespace Cache
