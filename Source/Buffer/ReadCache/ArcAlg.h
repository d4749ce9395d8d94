// Cache::ArcAlg: adaptive replacement eviction, in bytes, over Key and Block.
//
// The first side holds T1 (blocks seen once) and its ghost list B1, the second
// side T2 (blocks hit again, or re-added after a ghost hit) and B2. Ghosts are
// the keys and sizes of evicted blocks; a ghost hit moves the target size p of
// T1 towards the side that was hit, by the ratio of the ghost lists times the
// average entry size, at most a tenth of the cache size c per step.
// Replacement runs after a block is inserted and repeats until T1 + T2 <= c;
// then B1 is trimmed while T1 + B1 > c, and B2 while all four lists exceed
// 2c. Locked blocks count in T1 and T2 but are never chosen. Blocks are at
// most 0x07FFFFFF bytes each.
//
// The handler given by setEvictionNotification() must outlive the algorithm;
// see ReadCacheAlg for the meaning of the results.
#pragma once

#include <cstdio>
#include <iomanip>
#include <iterator>
#include <list>
#include <map>

#include "Buffer/ReadCache/ReadCacheAlg.h"

namespace Cache {

template <typename Key, typename Block>
class ArcAlg : public ReadCacheAlg<Key, Block> {
  using Base = ReadCacheAlg<Key, Block>;

 public:
  static constexpr u32 kMaxPageSize = 0x07FFFFFF;

  // Selects a side: the first (T1, B1) or the second (T2, B2).
  enum ArcListType : u32 { kFirstSide = 0, kSecondSide = 1 };
  // Where a key is, for diagnostics.
  enum Location { kAbsent, kInT1, kInT2, kInB1, kInB2 };

  class MapElement;
  class GhostMapElement;
  using Map = std::map<Key, MapElement>;
  using MapIter = typename Map::iterator;
  using GhostMap = std::map<Key, GhostMapElement>;
  using GhostIter = typename GhostMap::iterator;
  using PageList = std::list<MapIter>;
  using GhostList = std::list<GhostIter>;

  // One resident block: its place in its side's page list (the list's end
  // while locked), a state word (bit 0 locked, bit 1 second side, bits 2-4
  // hit level, bits 5-31 size) and the block.
  class MapElement {
   public:
    MapElement(const Block& block, u32 size, ArcListType side, typename PageList::iterator pos)
        : m_Pos(pos), m_Word((size << 5) | (side == kSecondSide ? 2u : 0u)), m_Block(block) {}
    bool locked() const { return (m_Word & 1u) != 0; }
    void setLocked(bool on) { m_Word = on ? (m_Word | 1u) : (m_Word & ~1u); }
    ArcListType side() const { return (m_Word & 2u) != 0 ? kSecondSide : kFirstSide; }
    void setSide(ArcListType side) {
      m_Word = side == kSecondSide ? (m_Word | 2u) : (m_Word & ~2u);
    }
    u32 hitLevel() const { return (m_Word >> 2) & 7u; }
    void setHitLevel(u32 level) { m_Word = (m_Word & ~(7u << 2)) | ((level & 7u) << 2); }
    u32 size() const { return m_Word >> 5; }
    Block& block() { return m_Block; }
    typename PageList::iterator& pos() { return m_Pos; }

   private:
    typename PageList::iterator m_Pos;
    u32 m_Word;
    Block m_Block;
  };

  // One ghost: its place in its side's ghost list and a word (bit 0 second
  // side, bits 1-27 the size the block had).
  class GhostMapElement {
   public:
    GhostMapElement(u32 size, ArcListType side, typename GhostList::iterator pos)
        : m_Pos(pos), m_Word(((size & kMaxPageSize) << 1) | (side == kSecondSide ? 1u : 0u)) {}
    ArcListType side() const { return (m_Word & 1u) != 0 ? kSecondSide : kFirstSide; }
    u32 size() const { return (m_Word >> 1) & kMaxPageSize; }
    typename GhostList::iterator& pos() { return m_Pos; }

   private:
    typename GhostList::iterator m_Pos;
    u32 m_Word;
  };

  // One side: its resident blocks and its ghosts.
  struct ArcList {
    u32 pages = 0;        // resident blocks, locked ones included
    u64 bytes = 0;        // their total size
    PageList pageList;    // unlocked resident blocks, top (most recent) first
    u32 ghostPages = 0;   // ghosts of this side
    u64 ghostBytes = 0;   // the sizes they had as blocks
    GhostList ghostList;  // most recently evicted first
    u64 lockedBytes = 0;
    u32 lockedPages = 0;
  };

  explicit ArcAlg(u64 cacheSize)
      : m_P(0),
        m_C(cacheSize),
        m_PageSizeLimit(kMaxPageSize),
        m_StepCap(0.1f),
        m_TopOfT1Rule(1),
        m_HasLast(false) {}
  ~ArcAlg() override = default;

  const char* getName() const override { return "ARC"; }
  const char* getVersion() const override { return "1.02"; }

  u64 setCacheSize(u64 size) override {
    const u64 locked = getLockedBytes();
    const u64 newC = size > locked ? size : locked;
    if (m_C != 0) {
      m_P = static_cast<u64>(static_cast<double>(m_P) * static_cast<double>(newC) /
                             static_cast<double>(m_C));
    }
    if (m_P > newC) m_P = newC;
    m_C = newC;
    evictUntilSizesComply();
    return m_C;
  }
  i64 adjustCacheSize(i64 change) override {
    const i64 before = static_cast<i64>(m_C);
    const i64 wanted = before + change;
    setCacheSize(wanted < 0 ? 0 : static_cast<u64>(wanted));
    return static_cast<i64>(m_C) - before;
  }
  u64 getCacheSize() const override { return m_C; }
  u64 getUsedBytes() const override { return m_First.bytes + m_Second.bytes; }
  u64 getFreeBytes() const override {
    const u64 used = getUsedBytes();
    return m_C > used ? m_C - used : 0;
  }
  u32 getPagesCount() const override { return m_First.pages + m_Second.pages; }
  u32 getLockedPagesCount() const override { return m_First.lockedPages + m_Second.lockedPages; }
  u64 getLockedBytes() const override { return m_First.lockedBytes + m_Second.lockedBytes; }
  u32 getPageSizeLimit() const override { return m_PageSizeLimit; }
  u32 setPageSizeLimit(u32 limit) override {
    m_PageSizeLimit = limit < kMaxPageSize ? limit : kMaxPageSize;
    return m_PageSizeLimit;
  }
  u64 calcMemoryUsed() const override {
    const u64 mapNode = 4 * sizeof(void*) + sizeof(typename Map::value_type);
    const u64 listNode = 2 * sizeof(void*) + sizeof(MapIter);
    const u64 lists = m_First.pageList.size() + m_Second.pageList.size() +
                      m_First.ghostList.size() + m_Second.ghostList.size();
    return sizeof(*this) + (m_Map.size() + m_Ghosts.size()) * mapNode + lists * listNode;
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
    const bool topOfT1 = !m_First.pageList.empty() && m_First.pageList.front() == it;
    if (!(m_TopOfT1Rule == 1 && topOfT1)) movePageToTop(it, kSecondSide);
    return &e.block();
  }
  u32 getPageSize(const Key& key) override {
    MapIter it = find(key);
    return it == m_Map.end() ? 0 : it->second.size();
  }

  int addPage(const Key& key, const Block& block, u32 size) override {
    if (size > m_PageSizeLimit) return kAlgPageTooBig;
    const u64 locked = getLockedBytes();
    if (m_C < locked || m_C - locked < size) return kAlgNotEnoughUnlockedSpace;
    ArcListType side = kFirstSide;
    MapIter resident = m_Map.find(key);
    if (resident != m_Map.end()) {
      if (resident->second.locked()) return kAlgPageLocked;
      evictPage(resident, false);
    } else {
      GhostIter ghost = m_Ghosts.find(key);
      if (ghost != m_Ghosts.end()) {
        adapt(ghost->second.side());
        evictGhostPage(ghost);
        side = kSecondSide;
      }
    }
    MapIter it = addPageToTop(key, block, size, side);
    remember(key, it);
    lock(it);
    evictUntilSizesComply();
    unlock(it);
    return kAlgSuccess;
  }

  bool lock(const Key& key) override {
    MapIter it = m_Map.find(key);
    return it != m_Map.end() && lock(it);
  }
  bool unlock(const Key& key) override {
    MapIter it = m_Map.find(key);
    return it != m_Map.end() && unlock(it);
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
    evictPage(it, true);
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
    while (!m_Map.empty()) evictPage(m_Map.begin(), true);
    m_First.lockedBytes = m_Second.lockedBytes = 0;
    m_First.lockedPages = m_Second.lockedPages = 0;
  }
  void clear() override {
    for (ArcList* side : {&m_First, &m_Second}) *side = ArcList();
    m_Map.clear();
    m_Ghosts.clear();
    m_P = 0;
    m_HasLast = false;
    this->clearCounters();
  }
  void resetCounters(bool full) override {
    if (full) {
      for (auto& entry : m_Map) entry.second.setHitLevel(0);
    }
    this->resetCountersTo(full, static_cast<u32>(m_Map.size()));
  }

  std::ostream& dumpStatus(std::ostream& out) override {
    const std::ios_base::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out << std::fixed << std::setprecision(1);
    out << "T1=(" << m_First.pages << "p," << m_First.bytes << "b," << share(m_First) << "%)"
        << " T2=(" << m_Second.pages << "p," << m_Second.bytes << "b," << share(m_Second) << "%)"
        << " p=" << targetPercent() << "%"
        << " B=" << static_cast<u64>(m_First.ghostPages) + m_Second.ghostPages << "p";
    out.flags(flags);
    out.precision(precision);
    return out;
  }
  char* dumpStatus(char* buffer, u32 length) override {
    if (buffer == nullptr || length == 0) return buffer;
    // Formatted whole first, then cut to the caller's length.
    char text[192];
    std::snprintf(text, sizeof(text),
                  "T1=(%up, %llub,%.1f%%) T2=(%up, %llub,%.1f%%) p=%.1f%% B=%llup", m_First.pages,
                  static_cast<unsigned long long>(m_First.bytes), share(m_First), m_Second.pages,
                  static_cast<unsigned long long>(m_Second.bytes), share(m_Second), targetPercent(),
                  static_cast<unsigned long long>(m_First.ghostPages) + m_Second.ghostPages);
    this->copyStatus(buffer, length, text);
    return buffer;
  }

  // Replacement: evicts the oldest unlocked block of T1 when T1 is above p,
  // else of T2, into its ghost list; false when every resident block is locked.
  virtual bool evictLastPage() {
    if (m_First.pageList.empty() && m_Second.pageList.empty()) return false;
    ArcListType side = kFirstSide;
    if (m_First.bytes > m_P && !m_First.pageList.empty()) {
      side = kFirstSide;
    } else if (!m_Second.pageList.empty()) {
      side = kSecondSide;
    }
    evictPage(list(side).pageList.back(), true);
    return true;
  }

  // The rule that a hit on the top block of T1 does not promote it (1: on).
  u32 getTopOfT1Rule() const { return m_TopOfT1Rule; }
  void setTopOfT1Rule(u32 rule) { m_TopOfT1Rule = rule; }
  u64 getTarget() const { return m_P; }
  const ArcList& getFirstSide() const { return m_First; }
  const ArcList& getSecondSide() const { return m_Second; }
  // Where `key` is; changes nothing, not even the lookup memory.
  Location locate(const Key& key) const {
    auto it = m_Map.find(key);
    if (it != m_Map.end()) return it->second.side() == kSecondSide ? kInT2 : kInT1;
    auto ghost = m_Ghosts.find(key);
    if (ghost != m_Ghosts.end()) return ghost->second.side() == kSecondSide ? kInB2 : kInB1;
    return kAbsent;
  }

 protected:
  virtual ArcListType getArcList(const MapElement& e) const { return e.side(); }
  virtual ArcListType getArcList(const GhostMapElement& g) const { return g.side(); }

  virtual bool lock(MapIter it) {
    MapElement& e = it->second;
    if (e.locked()) return true;
    ArcList& side = list(getArcList(e));
    side.pageList.erase(e.pos());
    e.pos() = side.pageList.end();
    e.setLocked(true);
    side.lockedBytes += e.size();
    ++side.lockedPages;
    return true;
  }
  virtual bool unlock(MapIter it) {
    MapElement& e = it->second;
    if (!e.locked()) return true;
    ArcList& side = list(getArcList(e));
    side.pageList.push_front(it);
    e.pos() = side.pageList.begin();
    e.setLocked(false);
    side.lockedBytes -= e.size();
    --side.lockedPages;
    return true;
  }

  virtual MapIter addPageToTop(const Key& key, const Block& block, u32 size, ArcListType sideType) {
    ArcList& side = list(sideType);
    MapIter it = m_Map.emplace(key, MapElement(block, size, sideType, side.pageList.end())).first;
    side.pageList.push_front(it);
    it->second.pos() = side.pageList.begin();
    ++side.pages;
    side.bytes += size;
    this->countAdded();
    return it;
  }

  virtual void movePageToTop(MapIter it, ArcListType to) {
    MapElement& e = it->second;
    const ArcListType from = getArcList(e);
    ArcList& oldSide = list(from);
    ArcList& newSide = list(to);
    e.setSide(to);
    if (from != to) {
      --oldSide.pages;
      oldSide.bytes -= e.size();
      ++newSide.pages;
      newSide.bytes += e.size();
      if (e.locked()) {
        --oldSide.lockedPages;
        oldSide.lockedBytes -= e.size();
        ++newSide.lockedPages;
        newSide.lockedBytes += e.size();
      }
    }
    if (e.locked()) {
      e.pos() = newSide.pageList.end();
      return;
    }
    newSide.pageList.splice(newSide.pageList.begin(), oldSide.pageList, e.pos());
    e.pos() = newSide.pageList.begin();
  }

  // Takes the entry off the books (into a ghost of its side when toGhost),
  // then tells the handler.
  virtual bool evictPage(MapIter it, bool toGhost) {
    MapElement& e = it->second;
    const ArcListType sideType = getArcList(e);
    ArcList& side = list(sideType);
    if (!e.locked()) side.pageList.erase(e.pos());
    if (m_HasLast && m_LastFound && m_LastIter == it) m_HasLast = false;
    const Key key = it->first;
    const Block block = e.block();
    const u32 size = e.size();
    m_Map.erase(it);
    --side.pages;
    side.bytes -= size;
    if (toGhost) {
      GhostIter ghost =
          m_Ghosts.emplace(key, GhostMapElement(size, sideType, side.ghostList.end())).first;
      side.ghostList.push_front(ghost);
      ghost->second.pos() = side.ghostList.begin();
      ++side.ghostPages;
      side.ghostBytes += size;
    }
    this->notifyEvicted(key, block, size);
    return true;
  }

  virtual bool evictLastGhostPage(ArcList& side) {
    if (side.ghostList.empty()) return false;
    evictGhostPage(side.ghostList.back());
    return true;
  }
  virtual void evictGhostPage(GhostIter ghost) {
    ArcList& side = list(getArcList(ghost->second));
    --side.ghostPages;
    side.ghostBytes -= ghost->second.size();
    side.ghostList.erase(ghost->second.pos());
    m_Ghosts.erase(ghost);
  }

  virtual bool evictUntilSizesComply() {
    while (m_First.bytes + m_Second.bytes > m_C) {
      if (!evictLastPage()) return false;
    }
    while (m_First.bytes + m_First.ghostBytes > m_C) {
      if (!evictLastGhostPage(m_First)) break;
    }
    while (m_First.bytes + m_Second.bytes + m_First.ghostBytes + m_Second.ghostBytes > 2 * m_C) {
      if (!evictLastGhostPage(m_Second)) break;
    }
    return true;
  }

  // Moves p after a ghost hit on `hitSide`: towards T1 for a B1 hit, away
  // from it for a B2 hit.
  virtual void adapt(ArcListType hitSide) {
    const u64 entries =
        static_cast<u64>(m_First.pages) + m_Second.pages + m_First.ghostPages + m_Second.ghostPages;
    const u64 allBytes = m_First.bytes + m_Second.bytes + m_First.ghostBytes + m_Second.ghostBytes;
    const u64 average = entries == 0 ? 0 : allBytes / entries;
    const u64 hit = hitSide == kFirstSide ? m_First.ghostBytes : m_Second.ghostBytes;
    const u64 other = hitSide == kFirstSide ? m_Second.ghostBytes : m_First.ghostBytes;
    const double cap = static_cast<double>(m_StepCap) * static_cast<double>(m_C);
    double step;
    if (hit >= other) {
      step = static_cast<double>(average);
    } else if (hit == 0) {
      step = cap;  // an empty hit list against a non-empty one: the ratio is unbounded
    } else {
      step = static_cast<double>(other) / static_cast<double>(hit) * static_cast<double>(average);
    }
    if (step > cap) step = cap;
    const u64 delta = static_cast<u64>(step);
    if (hitSide == kFirstSide) {
      m_P = (m_P + delta < m_C) ? m_P + delta : m_C;
    } else {
      m_P = delta > m_P ? 0 : m_P - delta;
    }
  }

 private:
  ArcList& list(ArcListType side) { return side == kSecondSide ? m_Second : m_First; }
  double share(const ArcList& side) const {
    const u64 used = getUsedBytes();
    return used == 0 ? 0.0 : static_cast<double>(side.bytes) * 100.0 / static_cast<double>(used);
  }
  double targetPercent() const {
    return m_C == 0 ? 0.0 : static_cast<double>(m_P) * 100.0 / static_cast<double>(m_C);
  }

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

  ArcList m_First;
  ArcList m_Second;
  Map m_Map;
  GhostMap m_Ghosts;
  u64 m_P;  // target size of T1 in bytes
  u64 m_C;  // cache size in bytes
  u32 m_PageSizeLimit;
  float m_StepCap;
  u32 m_TopOfT1Rule;
  // The lookup memory: the last key looked up and what it found.
  bool m_HasLast;
  bool m_LastFound = false;
  Key m_LastKey{};
  MapIter m_LastIter{};
};

}  // namespace Cache
