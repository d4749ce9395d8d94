// Cache::BlockReadCache: the engine's cache of decompressed container blocks.
//
// Owns a page pool (the block memory, sized once by init()), two eviction
// algorithms (the main one, ARC unless configured for LRU, for ordinary
// blocks; an LRU for blocks filed as temporary, which are sacrificed first)
// and the queues of allocation requests that must wait for room. A block is
// keyed by (segment address, block id) and held as one chain of pool pages.
//
// A chain's life: allocBlock() hands it to the caller's BufferHandler (the
// caller owns it, it is "in flight"); freeUnusedPages() may give back its
// tail or all of it; setBlock() files it as a cached block, after which it
// belongs to the cache and is reached through getBlock(); it goes back to the
// pool when an algorithm evicts it, on freeBlock()/freeFile(), or wholesale on
// destroy(). Pointers returned by getBlock() stay valid until the block is
// evicted; a block locked by getAndLockBlock() stays until unlockBlock().
//
// allocBlock() admits a request by fixed percentages of the pool and two
// priorities (0 low, any other value normal; only exactly 1 gets the normal
// allowance). A request that must wait and gave a ResumePending callback is
// queued and later called back once, from resumePending(), which runs after
// every setBlock() and freeUnusedPages() and when a limit is raised.
// Callbacks run synchronously inside that one loop; a nested resumePending()
// from inside a callback folds into the running loop, so the stack stays
// flat however many requests wait. Callback objects must outlive their
// queued requests (destroy() drops them without calling back).
//
// Segments are used as addresses only. No lock: the engine's one thread.
#pragma once

#include <memory>
#include <ostream>

#include "Buffer/ReadCache/AlgSettings.h"
#include "Buffer/ReadCache/BufferHandler.h"
#include "Buffer/ReadCache/CacheBlock.h"
#include "Buffer/ReadCache/CacheBlockKey.h"
#include "Buffer/ReadCache/NotificationReceiver.h"
#include "Buffer/PagePool.h"
#include "Buffer/ReadCache/PendingAllocations.h"
#include "Buffer/ReadCache/ReadCacheAlg.h"
#include "Buffer/ReadCache/ReadCacheCounters.h"
#include "Buffer/ReadCache/ResumePending.h"
#include "SysUtils/SysTypes.h"

namespace Cache {

class BlockReadCache {
 public:
  using CacheBlockKey = Cache::CacheBlockKey;
  using CacheBlock = Cache::CacheBlock;
  using BufferHandler = Cache::BufferHandler;
  using ResumePending = Cache::ResumePending;
  using PendingAllocations = Cache::PendingAllocations;
  using NotificationReceiver = Cache::NotificationReceiver;
  using AlgSettings = Cache::AlgSettings;
  using Counters = Cache::ReadCacheCounters;
  using Alg = ReadCacheAlg<CacheBlockKey, CacheBlock>;

  enum Priorities : u8 {
    PriorityLow = 0,
    PriorityNormal = 1,
  };

  // What an allocation request came to.
  enum AllocOutcome : int {
    kAllocGranted = 0,  // the handler holds the chain
    kAllocQueued = 1,   // no room now; the callback will be called once
    kAllocNotNow = 2,   // no room now and no callback: nothing will happen
    kAllocInvalid = 3,  // not initialised, null handler or size 0
    kAllocRefused = 4,  // can never be served: more than 255 pages, or more
                        // pages than the pool holds; never queued
  };

  static constexpr const char* kVersion = "1.07";

  BlockReadCache();
  virtual ~BlockReadCache();
  BlockReadCache(const BlockReadCache&) = delete;
  BlockReadCache& operator=(const BlockReadCache&) = delete;

  // Sets up a pool of sizeBytes (whole 16 KiB pages) and both algorithms;
  // with commit, a background thread touches the memory. False, nothing
  // changed, when already initialised or the pool cannot be set up.
  bool init(u64 sizeBytes, bool commit);
  // The same over caller memory, which must outlive the cache's set-up and is
  // committed on this thread; bytesUsed receives the bytes the pool uses.
  bool initExternalMem(u64 sizeBytes, u8* memory, u64& bytesUsed);
  // Drops every block (no eviction notices), the pool, the counters and the
  // queued requests (no callbacks). Limits, delay, algorithm settings and the
  // normal-grant counter are kept; init() may follow.
  void destroy();
  bool isInitialized() const { return m_Main != nullptr; }
  // Before init() only: stores the settings and returns true.
  bool setAlgorithm(const AlgSettings& settings);

  // The first page of the cached block, or null when not initialised, not
  // cached, or cached with a length below readOffset (counted).
  PagePool::Page* getBlock(FileSegment* segment, u32 blockId, u32 readOffset);
  // As getBlock(); a block found is also locked against eviction and freeing.
  PagePool::Page* getAndLockBlock(FileSegment* segment, u32 blockId, u32 readOffset);
  // Ends the lock (however many getAndLockBlock() calls took it); logs 3565
  // when the block is not cached.
  void unlockBlock(FileSegment* segment, u32 blockId);

  // Reserves ceil(size / 16380) pages into *handler. True: the chain is the
  // caller's. False: nothing allocated; when a callback was given and the
  // request may succeed later it is queued (see tryAllocBlock() to tell the
  // cases apart).
  bool allocBlock(BufferHandler* handler, u32 size, ResumePending* callback, void* data,
                  u8 priority);
  bool allocBlock(BufferHandler* handler, u32 size, ResumePending* callback, u8 priority);
  bool allocBlock(BufferHandler* handler, u32 size, u8 priority);
  // allocBlock() with the outcome spelled out. A caller that waits for its
  // callback must do so only on kAllocQueued.
  AllocOutcome tryAllocBlock(BufferHandler* handler, u32 size, ResumePending* callback, void* data,
                             u8 priority);

  // Files the handler's chain as block (segment, blockId) holding `length`
  // valid bytes, in the temporary algorithm when temporary is set. The chain
  // then belongs to the cache whether or not it could be filed (a chain that
  // cannot be filed goes back to the pool); the caller clears its handler.
  void setBlock(BufferHandler* handler, u32 length, FileSegment* segment, u32 blockId,
                bool temporary);
  // Gives the pages of the handler's chain beyond the first pagesUsed back to
  // the pool (all of them for 0, which clears the handler's first page).
  void freeUnusedPages(BufferHandler* handler, u32 pagesUsed);
  // The block is no longer cached unless it is locked (then logged).
  void freeBlock(FileSegment* segment, u32 blockId);
  // No unlocked block of the segment remains cached.
  void freeFile(FileSegment* segment);

  // Moves a cached block into (temporary) or out of the temporary algorithm.
  // False when not initialised, the block is not in the source algorithm, it
  // is locked, or the destination refuses it (the block is then dropped).
  bool setTemporary(FileSegment* segment, u32 blockId, bool temporary);
  bool isTemporary(FileSegment* segment, u32 blockId);

  // Admission: 2 at any priority, 1 only at normal priority, 0 not now.
  int canAllocate(u32 size);
  bool canAllocate(u32 size, u8 priority);
  // Calls back the queued requests whose turn has come.
  void resumePending();

  // Percent limits (1 to 100; other values are ignored); raising one resumes
  // waiting requests.
  void setMaxAllocPercent(u32 percent);
  void setLowPriorityMaxAllocPercent(u32 percent);
  void setLowPriorityDelay(u8 delay);
  // In-flight (and low-priority in-flight) bytes in percent of the pool's
  // data bytes; 0 when not initialised.
  u64 getAllocPercent() const;
  u64 getLowPriorityAllocPercent() const;

  // Hits and misses are the callers' lookups: a move's lookup (setTemporary)
  // counts in neither.
  Counters getCounters() const;
  void resetCounters(bool full);
  static const char* getVersion() { return kVersion; }
  // The main algorithm's name; null when not initialised.
  const char* getAlgorithmName() const;
  void dumpAlgorithmInternals(char* buffer, u32 length);
  std::ostream& dumpStatus(std::ostream& out, const char* title);
  void dumpStatus(const char* title);
  void dumpCachePages(PagePool::Page* chain);
  void logSetting();

  // Eviction notice from an algorithm: gives the block's chain back to the
  // pool (unless a block is being moved between the algorithms).
  void onEvictPage(const CacheBlockKey& key, CacheBlock& block, u32 size);

  // Read-only views for reports and tests.
  const PagePool& getPagePool() const { return m_Pool; }
  const PendingAllocations& getPending() const { return m_Pending; }
  const Alg* getMainAlgorithm() const { return m_Main.get(); }
  const Alg* getTemporaryAlgorithm() const { return m_Temp.get(); }
  const AlgSettings& getAlgSettings() const { return m_AlgSettings; }

 private:
  bool setUp(u64 sizeBytes, u8* memory, bool commit, u64* bytesUsed);
  void release(bool trace);
  // Pool bytes allocated but held by neither algorithm.
  u64 inFlightBytes() const;
  // Takes the next queued request whose turn it is off its queue.
  bool takeNextPending(PendingAllocations::PendingAlloc& entry);
  // A chain that could not be filed goes back to the pool.
  void dropUnfiledChain(BufferHandler* handler);
  static const char* resultText(int result);

  AlgSettings m_AlgSettings;
  std::unique_ptr<Alg> m_Main;  // null while not initialised
  std::unique_ptr<Alg> m_Temp;  // always an LRU
  PagePool m_Pool;
  PendingAllocations m_Pending;
  NotificationReceiver m_Receiver;
  u32 m_ReadsPassedBlockSize;
  u32 m_MaxAlloc;
  u32 m_MaxAllocLowPriority;
  u32 m_Evictions;
  u32 m_PendingPercentBase;
  u32 m_PendingCount;
  // Hits and misses that setTemporary's lookups counted in the algorithms.
  u32 m_MoveMainHits = 0;
  u32 m_MoveMainMisses = 0;
  u32 m_MoveTempHits = 0;
  bool m_FreeOnEvict;  // false only while setTemporary() moves a block
  bool m_InResume;     // resumePending() is running its loop
  u64 m_Grants;        // successful allocations, to see whether a callback got anywhere
};

}  // namespace Cache

// The engine's one block read cache (defined in ReadCacheGlobals.cpp).
extern Cache::BlockReadCache FileReadCache;
