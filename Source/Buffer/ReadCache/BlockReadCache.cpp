/*
 * Turns requests for block memory into chains of pool pages, files filled chains under two
 * eviction algorithms and takes the pages back when a block leaves. Three tallies must agree for
 * this to work: the pool's free pages, the bytes each algorithm holds, and the low-priority bytes
 * still in callers' hands. Pages allocated but held by neither algorithm count as in flight, and
 * admission weighs them against the percentage limits. Each step that ends an in-flight chain
 * corrects the tallies first and then runs the resume loop, whose callbacks come back in through
 * tryAllocBlock(). Every algorithm call depends on a successful set-up, so the public methods test
 * isInitialized() before they use one.
 */
#include "Buffer/ReadCache/BlockReadCache.h"

#include <iostream>
#include <sstream>
#include <string>

#include "Buffer/ReadCache/ArcAlg.h"
#include "Utils/LogGroups.h"
#include "Buffer/ReadCache/LruAlg.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace Cache {

namespace {

// Data bytes of one page, the unit of all accounting here. Chains are charged by whole pages, so a
// block of 20000 bytes on 16380-byte pages costs 2 pages, or 32760 bytes.
constexpr u64 kPageData = PagePool::kPageDataBytes;

const char* YesNo(bool on) { return on ? "YES" : "NO"; }
const char* TrueFalse(bool on) { return on ? "true" : "false"; }

}  // namespace

// Binds the receiver to this object, because both algorithms are later given the receiver's
// address and their eviction notices have to come back here. No pool or algorithm exists yet, so
// isInitialized() is false until setUp() succeeds.
BlockReadCache::BlockReadCache()
    : m_Receiver(this),
      m_ReadsPassedBlockSize(0),
      m_MaxAlloc(0),
      m_MaxAllocLowPriority(0),
      m_Evictions(0),
      m_PendingPercentBase(0),
      m_PendingCount(0),
      m_FreeOnEvict(true),
      m_InResume(false),
      m_Grants(0) {}

// At exit the tracer may already be gone, so the final release writes no
// trace record.
BlockReadCache::~BlockReadCache() { release(false); }

// Maps an algorithm's return code to a string literal for the error logs of setBlock() and
// freeBlock(). An unknown code gets a text too, so the result can go straight to %s.
const char* BlockReadCache::resultText(int result) {
  switch (result) {
    case kAlgSuccess:
      return "Success";
    case kAlgPageNotInCache:
      return "Page is not in cache";
    case kAlgPageLocked:
      return "page is locked";
    case kAlgPageTooBig:
      return "page is too big";
    case kAlgNotEnoughUnlockedSpace:
      return "not enough unlocked space";
    default:
      return "Unrecognized return code";
  }
}

// ---------------------------------------------------------------------------
// Set-up and teardown

bool BlockReadCache::setUp(u64 sizeBytes, u8* memory, bool commit, u64* bytesUsed) {
  if (isInitialized()) return false;
  if (memory == nullptr) {
    if (!m_Pool.init(sizeBytes)) return false;
    if (commit) m_Pool.commitMemAsync();
  } else {
    if (!m_Pool.init(memory, sizeBytes)) return false;
    m_Pool.commitMem();
    *bytesUsed = m_Pool.getMemBytes();
  }
  // Both algorithms get the whole pool as capacity, so their capacities add up to twice what
  // exists. The pool is the real limit, which is why tryAllocBlock() computes its shortage from
  // the pool and not from an algorithm's own free bytes.
  const u64 dataBytes = m_Pool.getDataBytes();
  // Only the value 1 selects ARC; any other value falls through to LRU.
  if (m_AlgSettings.algorithm == 1) {
    auto arc = std::make_unique<ArcAlg<CacheBlockKey, CacheBlock>>(dataBytes);
    arc->setTopOfT1Rule(m_AlgSettings.topOfT1Rule != 0 ? 1 : 0);
    m_Main = std::move(arc);
  } else {
    m_Main = std::make_unique<LruAlg<CacheBlockKey, CacheBlock>>(dataBytes);
  }
  m_Temp = std::make_unique<LruAlg<CacheBlockKey, CacheBlock>>(dataBytes);
  // New algorithms count from zero.
  m_MoveMainHits = m_MoveMainMisses = m_MoveTempHits = 0;
  // Without these two registrations an evicted block's pages would not return to the pool, since
  // onEvictPage() is what frees them.
  m_Main->setEvictionNotification(&m_Receiver);
  m_Temp->setEvictionNotification(&m_Receiver);
  return true;
}

bool BlockReadCache::init(u64 sizeBytes, bool commit) {
  TRQ_MSG(LOGBUF, 200, "RC: init cacheSizeBytes=%llu commit=%s\n", sizeBytes, TrueFalse(commit));
  if (!setUp(sizeBytes, nullptr, commit, nullptr)) {
    TRQ_MSG(LOGBUF, 200, "RC: init failed cacheSizeBytes=%llu\n", sizeBytes);
    return false;
  }
  // This has to follow setUp(), as the message reads the name and version from m_Main, which is
  // null before that.
  if (gSysLog.GroupLevel(LOGBUF) >= LOG_INFO) {
    gSysLog.LogMsg(LOGBUF, LOG_INFO, 0,
                   "RC: ver=%s cacheSizeBytes=%llu commit=%s alg=%s algVer=%s\n", kVersion,
                   static_cast<unsigned long long>(sizeBytes), TrueFalse(commit), m_Main->getName(),
                   m_Main->getVersion());
  }
  logSetting();
  return true;
}

bool BlockReadCache::initExternalMem(u64 sizeBytes, u8* memory, u64& bytesUsed) {
  TRQ_MSG(LOGBUF, 200, "RC: initExternalMem cacheSizeBytes=%llu mem=%p\n", sizeBytes,
          static_cast<void*>(memory));
  // Null is refused here because setUp() would take it as a request for a pool of its own. On
  // failure bytesUsed keeps the caller's value.
  if (memory == nullptr || !setUp(sizeBytes, memory, false, &bytesUsed)) {
    TRQ_MSG(LOGBUF, 200, "RC: initExternalMem failed cacheSizeBytes=%llu\n", sizeBytes);
    return false;
  }
  if (gSysLog.GroupLevel(LOGBUF) >= LOG_INFO) {
    gSysLog.LogMsg(LOGBUF, LOG_INFO, 0, "RC: cacheSizeBytes=%llu mem addr=%p alg=%s ver=%s\n",
                   static_cast<unsigned long long>(sizeBytes), static_cast<void*>(memory),
                   m_Main->getName(), m_Main->getVersion());
  }
  logSetting();
  return true;
}

// Does nothing when not initialised, so destroy() followed by the destructor releases once. The
// algorithms go before the pool because their blocks point into its pages. m_InResume is left
// alone: if a callback destroys the cache, the resume loop is still on the stack and clears the
// flag itself.
void BlockReadCache::release(bool trace) {
  if (!isInitialized()) return;
  if (trace) TRQ_MSG(LOGBUF, 200, "RC: Free read cache.\n");
  m_Main->clear();
  m_Main.reset();
  m_Temp->clear();
  m_Temp.reset();
  m_Pool.destroy();
  m_ReadsPassedBlockSize = 0;
  m_MaxAlloc = 0;
  m_MaxAllocLowPriority = 0;
  m_Evictions = 0;
  m_PendingPercentBase = 0;
  m_PendingCount = 0;
  m_Pending.drop();
}

void BlockReadCache::destroy() { release(true); }

bool BlockReadCache::setAlgorithm(const AlgSettings& settings) {
  TRQ_MSG(LOGBUF, 200, "RC: setAlgorithm alg=%u topOfT1Rule=%u\n", settings.algorithm,
          settings.topOfT1Rule);
  // setUp() reads the settings once, when it creates the main algorithm, so a later change would
  // have no effect on a running cache and is rejected.
  if (isInitialized()) return false;
  m_AlgSettings = settings;
  return true;
}

// ---------------------------------------------------------------------------
// Admission and allocation

u64 BlockReadCache::inFlightBytes() const {
  const u64 allocated = (m_Pool.getTotalPages() - m_Pool.getFreePages()) * kPageData;
  const u64 held = m_Main->getUsedBytes() + m_Temp->getUsedBytes();
  return allocated > held ? allocated - held : 0;
}

// Answers from the current tallies without evicting anything, so a positive result means that room
// exists or can be made. The percentage limits matter only when free pages alone do not suffice.
int BlockReadCache::canAllocate(u32 size) {
  if (!isInitialized()) return 0;
  const u64 required = PagePool::pagesFor(size) * kPageData;
  const u64 free = m_Pool.getFreeBytes();
  int result;
  if (free >= required) {
    result = 2;
  } else {
    const u64 held = m_Main->getUsedBytes() + m_Temp->getUsedBytes();
    const u64 locked = m_Main->getLockedBytes() + m_Temp->getLockedBytes();
    // What could be free after evicting every unlocked block. Locked bytes are capped at the held
    // bytes so that the subtraction cannot wrap.
    const u64 evictable = free + held - (locked < held ? locked : held);
    const u64 allocated = (m_Pool.getTotalPages() - m_Pool.getFreePages()) * kPageData;
    const u64 data = m_Pool.getDataBytes();
    if (evictable < required) {
      // Held equal to allocated means no caller has an unfiled chain. The limits are skipped then,
      // because no setBlock() or freeUnusedPages() is due that would wake a request turned away
      // here.
      result = 0;
    } else if (held == allocated) {
      // With 100 pages (1638000 bytes), a limit of 50 percent allows 819000. If 49 pages (802620
      // bytes) are in flight, a request of 20000 would reach 822620 and gets 0.
      result = 2;  // nothing in flight: whatever can be evicted may be taken
    } else if (inFlightBytes() + size > data * m_Pending.maxAllocPercent / 100) {
      // The low-priority allowance separates 2 from 1. At 20 percent of 1638000 the bound is
      // 327600; with 19 low-priority pages (311220 bytes) out, a request of 16000 gives 327220 and
      // result 2, while 20000 gives 331220 and result 1.
      result = 0;
    } else if (m_Pending.lowPriorityBytes + size <=
               data * m_Pending.lowPriorityMaxAllocPercent / 100) {
      result = 2;
    } else {
      result = 1;
    }
  }
  TRQ_MSG(LOGBUF, 200, "RC: canAllocate blockSizeBytes=%u result=%d\n", size, result);
  return result;
}

bool BlockReadCache::canAllocate(u32 size, u8 priority) {
  const int r = canAllocate(size);
  return r == 2 || (r == 1 && priority == PriorityNormal);
}

bool BlockReadCache::allocBlock(BufferHandler* handler, u32 size, ResumePending* callback,
                                void* data, u8 priority) {
  return tryAllocBlock(handler, size, callback, data, priority) == kAllocGranted;
}

bool BlockReadCache::allocBlock(BufferHandler* handler, u32 size, ResumePending* callback,
                                u8 priority) {
  return tryAllocBlock(handler, size, callback, nullptr, priority) == kAllocGranted;
}

bool BlockReadCache::allocBlock(BufferHandler* handler, u32 size, u8 priority) {
  return tryAllocBlock(handler, size, nullptr, nullptr, priority) == kAllocGranted;
}

// Admits, evicts if necessary, allocates, and otherwise queues when there is a callback. The
// handler is written only on success, so after any other outcome it still holds what the caller
// put there. The other allocBlock() forms all end here.
BlockReadCache::AllocOutcome BlockReadCache::tryAllocBlock(BufferHandler* handler, u32 size,
                                                           ResumePending* callback, void* data,
                                                           u8 priority) {
  if (!isInitialized() || handler == nullptr || size == 0) {
    TRQ_MSG(LOGBUF, 200, "RC: allocBlock handler=%p blockSizeBytes=%u invalid\n",
            static_cast<void*>(handler), size);
    return kAllocInvalid;
  }
  const u64 pages = PagePool::pagesFor(size);
  TRQ_MSG(LOGBUF, 200, "RC: blockSizeBytes=%u requiredPages=%llu freePages=%llu priority=%s\n",
          size, pages, m_Pool.getFreePages(), priority == PriorityLow ? "LOW" : "NORMAL");
  // A request the handle cannot count, or that the whole pool could not hold,
  // would wait for ever; it is refused and never queued.
  if (pages > BufferHandler::kMaxPages || pages > m_Pool.getTotalPages()) {
    TRQ_MSG(LOGBUF, 200, "RC: blockSizeBytes=%u requiredPages=%llu totalPages=%llu refused\n", size,
            pages, m_Pool.getTotalPages());
    return kAllocRefused;
  }
  // Stays null both when admission says no and when the pool cannot deliver, so the two cases
  // share the queueing path below.
  PagePool::Page* chain = nullptr;
  if (canAllocate(size, priority)) {
    // The shortage is added to the algorithm's present free bytes to form its target. For 3 pages
    // wanted (49140 bytes) and 1 free in the pool (16380), the algorithm is asked for 32760 more
    // free bytes than it has now, which means giving up two pages.
    const u64 wanted = pages * kPageData;
    if (m_Pool.getFreeBytes() < size) {
      // Temporary blocks go first; each eviction returns its pages through
      // onEvictPage.
      m_Temp->makeFreeBytes(m_Temp->getFreeBytes() + (wanted - m_Pool.getFreeBytes()));
      // Asked again after the first round, so ordinary blocks are touched only when the temporary
      // ones did not yield enough. The shortage is computed afresh from what the pool has by now.
      if (m_Pool.getFreeBytes() < size) {
        m_Main->makeFreeBytes(m_Main->getFreeBytes() + (wanted - m_Pool.getFreeBytes()));
      }
    }
    chain = m_Pool.allocate(size);
  }
  if (chain == nullptr) {
    const bool queue = callback != nullptr;
    if (queue) {
      PendingAllocations::PendingAlloc entry;
      entry.size = size;
      entry.callback = callback;
      entry.data = data;
      // The handler is not part of the entry. The callback gets only its data pointer and has to
      // issue the request again itself.
      m_Pending.enqueue(priority, entry);
      ++m_PendingCount;
    }
    TRQ_MSG(LOGBUF, 200, "RC: blockSizeBytes=%u can't alloc.%s pending\n", size,
            queue ? "" : " not");
    return queue ? kAllocQueued : kAllocNotNow;
  }
  handler->FirstPage = chain;
  // The narrowing cast loses nothing, since requests above kMaxPages were refused earlier.
  // Priority is stored with the chain because setBlock() and freeUnusedPages() need it to return
  // the low-priority share.
  handler->PageCount = static_cast<u8>(pages);
  handler->Priority = priority;
  if (priority == PriorityLow) {
    // Charged by whole pages, as are the matching subtractions. Charging the requested size here
    // would make the tally drift with every block.
    m_Pending.lowPriorityBytes += pages * kPageData;
    const u64 low = getLowPriorityAllocPercent();
    if (low > m_MaxAllocLowPriority) m_MaxAllocLowPriority = static_cast<u32>(low);
  }
  const u64 all = getAllocPercent();
  if (all > m_MaxAlloc) m_MaxAlloc = static_cast<u32>(all);
  m_PendingPercentBase = 0;
  // The resume loop compares this count before and after a callback to see whether memory was
  // handed out in between.
  ++m_Grants;
  TRQ_MSG(LOGBUF, 200, "RC: allocBlock firstPage=%p pages=%llu\n", static_cast<void*>(chain),
          pages);
  return kAllocGranted;
}

// ---------------------------------------------------------------------------
// Resumption

bool BlockReadCache::takeNextPending(PendingAllocations::PendingAlloc& entry) {
  if (m_Pending.lowTurn() && !m_Pending.lowQueue.empty() &&
      canAllocate(m_Pending.lowQueue.front().size) == 2) {
    entry = m_Pending.popLow();
    TRQ_MSG(LOGBUF, 200, "RC: Priority=low req=%p blockSize=%u\n", entry.data, entry.size);
    m_Pending.normalGrantsInRow = 0;
    return true;
  }
  if (m_Pending.normalQueue.empty()) return false;
  if (canAllocate(m_Pending.normalQueue.front().size) == 0) return false;
  entry = m_Pending.popNormal();
  TRQ_MSG(LOGBUF, 200, "RC: Priority=normal req=%p blockSize=%u\n", entry.data, entry.size);
  m_Pending.countNormalGrant();
  return true;
}

void BlockReadCache::resumePending() {
  // A call from inside a callback changes nothing: the running loop looks at
  // the queue fronts again as soon as that callback returns.
  if (!isInitialized() || m_InResume) return;
  // Set before the first callback, because a callback that calls setBlock() or freeUnusedPages()
  // reaches this method again and must return at once instead of nesting.
  m_InResume = true;
  // Callbacks in a row that neither got an allocation nor left their queue.
  // Once every waiting request has had such a turn, going on could only
  // repeat them for ever; they wait for the next change instead.
  u32 fruitless = 0;
  PendingAllocations::PendingAlloc entry;
  // Initialisation is tested on each round because a callback may destroy the cache.
  while (isInitialized() && takeNextPending(entry)) {
    const u64 grantsBefore = m_Grants;
    // Taken after the entry left its queue, so a larger count afterwards means that the callback
    // queued a request again.
    const u32 queuedBefore = m_Pending.queued();
    entry.callback->onResumePending(entry.data);
    if (m_Grants == grantsBefore && m_Pending.queued() > queuedBefore) {
      // With two requests that both queue themselves again, the count after each callback is 2.
      // Fruitless turns one and two go on, and the third ends the loop.
      if (++fruitless > m_Pending.queued()) break;
    } else {
      fruitless = 0;
    }
  }
  m_InResume = false;
}

// ---------------------------------------------------------------------------
// Filing and trimming

void BlockReadCache::dropUnfiledChain(BufferHandler* handler) {
  if (handler->Priority == PriorityLow) {
    const u64 bytes = static_cast<u64>(handler->PageCount) * kPageData;
    m_Pending.lowPriorityBytes -=
        bytes < m_Pending.lowPriorityBytes ? bytes : m_Pending.lowPriorityBytes;
  }
  m_Pool.free(handler->FirstPage);
  resumePending();
}

void BlockReadCache::setBlock(BufferHandler* handler, u32 length, FileSegment* segment, u32 blockId,
                              bool temporary) {
  if (!isInitialized() || handler == nullptr || length == 0 || handler->FirstPage == nullptr)
    return;
  TRQ_MSG(LOGBUF, 200, "RC: segment=%p blockId=%d blockSize=%u pages=%u temporary=%s\n",
          static_cast<void*>(segment), static_cast<int>(blockId), length,
          static_cast<u32>(handler->PageCount), YesNo(temporary));
  const u64 used = PagePool::pagesFor(length);
  // A mismatch is only logged. The block is still charged with the pages of its chain, since those
  // are what the pool gets back on eviction.
  if (used != handler->PageCount) {
    gSysLog.LogMsg(
        LOGBUF, LOG_WARNING, 0,
        "RC: Amount of pages used (%llu) doesn't match amount of allocated pages (%u).\n",
        static_cast<unsigned long long>(used), static_cast<u32>(handler->PageCount));
  }
  const CacheBlockKey key(segment, blockId);
  Alg& destination = temporary ? *m_Temp : *m_Main;
  Alg& other = temporary ? *m_Main : *m_Temp;
  // A block is never held by both algorithms.
  const int evicted = other.evictPage(key);
  int added = evicted;
  if (evicted != kAlgPageLocked) {
    CacheBlock block;
    block.FirstPage = handler->FirstPage;
    block.Length = length;
    added = destination.addPage(key, block, static_cast<u32>(handler->PageCount * kPageData));
  }
  if (added != kAlgSuccess) {
    gSysLog.LogMsg(LOGBUF, LOG_ERROR, 0, "RC: Failed to add page. segment=%p blockId=%u. ret= %s\n",
                   static_cast<void*>(segment), blockId, resultText(added));
    // The caller has given the chain up; keep its pages and its share of the
    // low-priority allowance from being lost.
    dropUnfiledChain(handler);
    return;
  }
  // The chain is no longer in flight, so its low-priority share ends here. PageCount is used
  // because freeUnusedPages() has already returned the share of any trimmed tail. The subtraction
  // is capped at the current tally to stop at zero.
  if (handler->Priority == PriorityLow) {
    const u64 bytes = static_cast<u64>(handler->PageCount) * kPageData;
    m_Pending.lowPriorityBytes -=
        bytes < m_Pending.lowPriorityBytes ? bytes : m_Pending.lowPriorityBytes;
  }
  resumePending();
}

void BlockReadCache::freeUnusedPages(BufferHandler* handler, u32 pagesUsed) {
  if (!isInitialized() || handler == nullptr || handler->PageCount <= pagesUsed) return;
  TRQ_MSG(LOGBUF, 200,
          "RC: pOrigFirstPage=%p usedPages=%u AllocPageCount=%llu FreePageCount=%llu\n",
          static_cast<void*>(handler->FirstPage), pagesUsed, static_cast<u64>(handler->PageCount),
          m_Pool.getFreePages());
  if (handler->FirstPage == nullptr) return;
  // For a chain of 5 pages with pagesUsed 2, the loop advances once to the second page, the third
  // becomes the start of the rest, and the link between them is cut. The cut comes before the
  // free, so the kept part does not lead into freed pages.
  PagePool::Page* rest = handler->FirstPage;
  if (pagesUsed > 0) {
    PagePool::Page* lastKept = handler->FirstPage;
    for (u32 i = 1; i < pagesUsed && lastKept != nullptr; ++i) lastKept = lastKept->next();
    if (lastKept == nullptr || lastKept->next() == nullptr) return;  // chain shorter than claimed
    rest = lastKept->next();
    lastKept->setNext(nullptr);
  }
  m_Pool.free(rest);
  if (handler->Priority == PriorityLow) {
    const u64 bytes = static_cast<u64>(handler->PageCount - pagesUsed) * kPageData;
    m_Pending.lowPriorityBytes -=
        bytes < m_Pending.lowPriorityBytes ? bytes : m_Pending.lowPriorityBytes;
  }
  // Must follow the subtraction above, which needs the old count. A later setBlock() charges the
  // cache with this reduced number.
  handler->PageCount = static_cast<u8>(pagesUsed);
  if (pagesUsed == 0) handler->FirstPage = nullptr;
  resumePending();
}

// ---------------------------------------------------------------------------
// Lookup and locks

PagePool::Page* BlockReadCache::getBlock(FileSegment* segment, u32 blockId, u32 readOffset) {
  if (!isInitialized()) return nullptr;
  const CacheBlockKey key(segment, blockId);
  CacheBlock* block = m_Main->getPage(key);
  if (block == nullptr) block = m_Temp->getPage(key);
  if (block == nullptr) {
    TRQ_MSG(LOGBUF, 200, "RC: segment=%p blockId=%u readOffset=%u not in cache\n",
            static_cast<void*>(segment), blockId, readOffset);
    return nullptr;
  }
  // An offset equal to the length still passes: for a block of 1000 bytes, offset 1000 returns the
  // page and 1001 returns null. The algorithm has already counted a hit, so the separate counter
  // lets getCounters() turn it into a miss.
  if (block->Length < readOffset) {
    TRQ_MSG(LOGBUF, 200,
            "RC: segment=%p blockId=%u readOffset=%u is bigger than cache block length %u\n",
            static_cast<void*>(segment), blockId, readOffset, block->Length);
    ++m_ReadsPassedBlockSize;
    return nullptr;
  }
  TRQ_MSG(LOGBUF, 200, "RC: segment=%p blockId=%u readOffset=%u is in cache page=%p\n",
          static_cast<void*>(segment), blockId, readOffset, static_cast<void*>(block->FirstPage));
  return block->FirstPage;
}

PagePool::Page* BlockReadCache::getAndLockBlock(FileSegment* segment, u32 blockId, u32 readOffset) {
  PagePool::Page* page = getBlock(segment, blockId, readOffset);
  if (page != nullptr) {
    const CacheBlockKey key(segment, blockId);
    // getBlock() does not say which algorithm had the block, so the lock is requested from both.
    m_Main->lock(key);
    m_Temp->lock(key);
  }
  TRQ_MSG(LOGBUF, 200, "RC: getAndLockBlock segment=%p blockId=%u found=%s\n",
          static_cast<void*>(segment), blockId, page != nullptr ? "yes" : "no");
  return page;
}

void BlockReadCache::unlockBlock(FileSegment* segment, u32 blockId) {
  if (!isInitialized()) return;
  TRQ_MSG(LOGBUF, 200, "RC: unlockBlock segment=%p blockId=%u\n", static_cast<void*>(segment),
          blockId);
  const CacheBlockKey key(segment, blockId);
  // The temporary algorithm is asked only if the main one did not unlock the block.
  if (m_Main->unlock(key) || m_Temp->unlock(key)) return;
  gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3565, "RC: unlockBlock(%p, %u) not found in cache\n",
                 static_cast<void*>(segment), blockId);
}

// ---------------------------------------------------------------------------
// Freeing and moving

void BlockReadCache::freeBlock(FileSegment* segment, u32 blockId) {
  if (!isInitialized()) return;
  TRQ_MSG(LOGBUF, 200, "RC: freeBlock segment=%p blockId=%u\n", static_cast<void*>(segment),
          blockId);
  const CacheBlockKey key(segment, blockId);
  int result = m_Main->evictPage(key);
  // A locked block in the main algorithm is a final answer and goes to the log; only a missing one
  // sends the search on. A block in neither is no error.
  if (result == kAlgPageNotInCache) result = m_Temp->evictPage(key);
  if (result == kAlgSuccess || result == kAlgPageNotInCache) return;
  gSysLog.LogMsg(LOGBUF, LOG_ERROR, 0, "RC: Failed to evict page. segment=%p blockId=%u. ret= %s\n",
                 static_cast<void*>(segment), blockId, resultText(result));
}

void BlockReadCache::freeFile(FileSegment* segment) {
  if (!isInitialized()) return;
  TRQ_MSG(LOGBUF, 200, "RC: freeFile segment=%p\n", static_cast<void*>(segment));
  // These two keys bracket the block ids of one segment, so one range eviction per algorithm
  // covers the file without knowing which blocks are cached.
  const CacheBlockKey first = CacheBlockKey::first(segment);
  const CacheBlockKey last = CacheBlockKey::last(segment);
  m_Main->evictRange(first, last);
  m_Temp->evictRange(first, last);
}

// Reached from evictions for room as well as from freeBlock() and freeFile(), so m_Evictions
// counts all of these. A move in setTemporary() leaves early and is not counted, because its chain
// lives on under the other algorithm.
void BlockReadCache::onEvictPage(const CacheBlockKey& key, CacheBlock& block, u32 size) {
  (void)size;
  TRQ_MSG(LOGBUF, 200, "RC: segment=%p blockId=%u\n", static_cast<void*>(key.segment), key.blockId);
  if (!m_FreeOnEvict) return;
  m_Pool.free(block.FirstPage);
  block.FirstPage = nullptr;
  ++m_Evictions;
}

// Looks the block up in the algorithm it should leave, takes it out without freeing its pages and
// adds it to the other. A block already on the requested side is not found in the source, so the
// result is false.
bool BlockReadCache::setTemporary(FileSegment* segment, u32 blockId, bool temporary) {
  if (!isInitialized()) return false;
  TRQ_MSG(LOGBUF, 200, "RC: setTemporary segment=%p blockId=%u temporary=%s\n",
          static_cast<void*>(segment), blockId, YesNo(temporary));
  const CacheBlockKey key(segment, blockId);
  Alg& source = temporary ? *m_Main : *m_Temp;
  Alg& destination = temporary ? *m_Temp : *m_Main;
  // The lookup counts as an access in the source; it is not a caller's, so
  // the counters leave it out.
  const u32 hitsBefore = source.getCounters()->hits;
  const u32 missesBefore = source.getCounters()->misses;
  const CacheBlock* found = source.getPage(key);
  const u32 hits = source.getCounters()->hits - hitsBefore;
  const u32 misses = source.getCounters()->misses - missesBefore;
  if (temporary) {
    m_MoveMainHits += hits;
    m_MoveMainMisses += misses;
  } else {
    // Misses in the temporary algorithm are not recorded, because getCounters() does not use that
    // figure.
    m_MoveTempHits += hits;
  }
  if (found == nullptr) return false;
  // Copied, and its size read, before the eviction, since the found pointer refers to the source's
  // own entry.
  const CacheBlock block = *found;
  const u32 size = source.getPageSize(key);
  // Its pages travel with the block, so the source must not free them.
  m_FreeOnEvict = false;
  const int evicted = source.evictPage(key);
  m_FreeOnEvict = true;
  // A locked block stays where it is: held by both, it would be freed twice.
  if (evicted != kAlgSuccess) return false;
  const int added = destination.addPage(key, block, size);
  if (added != kAlgSuccess) {
    // Dropped rather than lost: its pages go back to the pool.
    m_Pool.free(block.FirstPage);
    ++m_Evictions;
    return false;
  }
  return true;
}

bool BlockReadCache::isTemporary(FileSegment* segment, u32 blockId) {
  if (!isInitialized()) return false;
  return m_Temp->isPageInCache(CacheBlockKey(segment, blockId));
}

// ---------------------------------------------------------------------------
// Limits, percentages and counters

void BlockReadCache::setMaxAllocPercent(u32 percent) {
  if (percent < 1 || percent > 100) return;
  const u32 before = m_Pending.maxAllocPercent;
  m_Pending.maxAllocPercent = percent;
  TRQ_MSG(LOGBUF, 200, "RC: maxAllocPercent= %u\n", percent);
  // Only a higher limit can admit a request that was waiting, so lowering it skips the loop.
  // Before init() the value is just stored.
  if (isInitialized() && percent > before) resumePending();
}

void BlockReadCache::setLowPriorityMaxAllocPercent(u32 percent) {
  if (percent < 1 || percent > 100) return;
  const u32 before = m_Pending.lowPriorityMaxAllocPercent;
  m_Pending.lowPriorityMaxAllocPercent = percent;
  TRQ_MSG(LOGBUF, 200, "RC: maxAllocPercent= %u\n", percent);
  if (isInitialized() && percent > before) resumePending();
}

void BlockReadCache::setLowPriorityDelay(u8 delay) {
  m_Pending.lowPriorityDelay = delay;
  TRQ_MSG(LOGBUF, 200, "RC: lowPriorityDelay= %u\n", static_cast<u32>(delay));
}

// Integer division rounds down, so anything below one percent shows as 0, and so do the peaks that
// tryAllocBlock() takes from here.
u64 BlockReadCache::getAllocPercent() const {
  if (!isInitialized() || m_Pool.getDataBytes() == 0) return 0;
  return inFlightBytes() * 100 / m_Pool.getDataBytes();
}

u64 BlockReadCache::getLowPriorityAllocPercent() const {
  if (!isInitialized() || m_Pool.getDataBytes() == 0) return 0;
  return m_Pending.lowPriorityBytes * 100 / m_Pool.getDataBytes();
}

BlockReadCache::Counters BlockReadCache::getCounters() const {
  Counters c;
  c.ReadsPassedBlockSize = m_ReadsPassedBlockSize;
  c.MaxAlloc = m_MaxAlloc;
  c.MaxAllocLowPriority = m_MaxAllocLowPriority;
  c.Evictions = m_Evictions;
  c.PendingPercentBase = m_PendingPercentBase;
  c.PendingCount = m_PendingCount;
  if (!isInitialized()) return c;
  const AlgCounters* main = m_Main->getCounters();
  const AlgCounters* temp = m_Temp->getCounters();
  // A block served by the temporary algorithm was first a miss in the main
  // one; a read past a block's length was a hit for the algorithm only. The
  // lookups of moves were no caller's: without them every temporary hit
  // follows a main miss, so the misses cannot wrap.
  const u32 mainHits = main->hits - m_MoveMainHits;
  const u32 mainMisses = main->misses - m_MoveMainMisses;
  const u32 tempHits = temp->hits - m_MoveTempHits;
  // Take 10 lookups with 6 main hits and 4 main misses, of which 3 hit the temporary algorithm,
  // and 1 read past a block's length. Hits are 6 + 3 - 1 = 8 and misses 4 + 1 - 3 = 2, again 10 in
  // total.
  c.Hits = mainHits + tempHits - m_ReadsPassedBlockSize;
  c.Misses = mainMisses + m_ReadsPassedBlockSize - tempHits;
  c.Histogram = main->histogram;
  // Adds only the buckets both histograms have; further buckets of the main one keep their own
  // values.
  const size_t n =
      c.Histogram.size() < temp->histogram.size() ? c.Histogram.size() : temp->histogram.size();
  for (size_t i = 0; i < n; ++i) c.Histogram[i] += temp->histogram[i];
  return c;
}

void BlockReadCache::resetCounters(bool full) {
  TRQ_MSG(LOGBUF, 200, "RC: resetCounters full=%s\n", TrueFalse(full));
  m_ReadsPassedBlockSize = 0;
  m_MaxAlloc = 0;
  m_MaxAllocLowPriority = 0;
  m_Evictions = 0;
  m_PendingPercentBase = 0;
  m_PendingCount = 0;
  // The move counts are subtracted from the algorithms' own counts, so both are reset in the same
  // call.
  m_MoveMainHits = 0;
  m_MoveMainMisses = 0;
  m_MoveTempHits = 0;
  if (!isInitialized()) return;
  m_Main->resetCounters(full);
  m_Temp->resetCounters(full);
}

// ---------------------------------------------------------------------------
// Reports

const char* BlockReadCache::getAlgorithmName() const {
  return isInitialized() ? m_Main->getName() : nullptr;
}

void BlockReadCache::dumpAlgorithmInternals(char* buffer, u32 length) {
  // Even the empty string needs one byte for its terminator, so a zero length leaves the buffer
  // untouched.
  if (buffer == nullptr || length == 0) return;
  if (!isInitialized()) {
    buffer[0] = '\0';
    return;
  }
  m_Main->dumpStatus(buffer, length);
}

std::ostream& BlockReadCache::dumpStatus(std::ostream& out, const char* title) {
  if (title != nullptr) out << title << "\n";
  if (!isInitialized()) {
    out << "\tCache not initialized.\n";
    return out;
  }
  const u64 total = m_Pool.getDataBytes();
  const u64 totalPages = m_Pool.getTotalPages();
  const u64 freePages = m_Pool.getFreePages();
  const u64 allocPages = totalPages - freePages;
  const u64 allocBytes = allocPages * kPageData;
  const u64 freeBytes = freePages * kPageData;
  // Includes the temporary blocks. The gap between Allocated and Used in the report is what
  // callers hold in flight.
  const u64 used = m_Main->getUsedBytes() + m_Temp->getUsedBytes();
  const u64 usedTemp = m_Temp->getUsedBytes();
  const u64 locked = m_Main->getLockedBytes() + m_Temp->getLockedBytes();
  // Widened before the addition so that the sum is formed in 64 bits.
  const u64 blocks = static_cast<u64>(m_Main->getPagesCount()) + m_Temp->getPagesCount();
  const u64 lockedBlocks =
      static_cast<u64>(m_Main->getLockedPagesCount()) + m_Temp->getLockedPagesCount();
  const u64 pendingPercent =
      m_PendingPercentBase == 0 ? 0 : static_cast<u64>(m_PendingCount) * 100 / m_PendingPercentBase;
  out << "\tPoolBytes: Total=" << total << " Allocated=" << allocBytes << " ("
      << allocBytes * 100 / total << "%)"
      << " Free=" << freeBytes << "\n";
  out << "\tPoolPages: Total=" << totalPages << " Allocated=" << allocPages << " ("
      << allocPages * 100 / totalPages << "%)"
      << " Free=" << freePages << "\n";
  out << "\tCacheBytes: Used=" << used << " (" << used * 100 / total << "%)"
      << " Temp=" << usedTemp << " (" << usedTemp * 100 / total << "%)"
      << " Locked=" << locked << "\n";
  out << "\tCacheBlocks: Used=" << blocks << " Temp=" << m_Temp->getPagesCount()
      << " Locked=" << lockedBlocks << "\n";
  out << "\tEvents: ReadsPassedBlockSize=" << m_ReadsPassedBlockSize << " Evictions=" << m_Evictions
      << "\n";
  out << "\tPending: Count=" << m_PendingCount << " (" << pendingPercent << "%)"
      << " Now=" << (m_Pending.normalCount + m_Pending.lowCount)
      << " NowLowPriority=" << m_Pending.lowCount << " MaxAlloc=" << m_MaxAlloc << "%"
      << " MaxAllocLowPriority=" << m_MaxAllocLowPriority << "%\n";
  out << "\tHistogram:";
  // Shows the main algorithm's buckets alone, whereas getCounters() adds the temporary ones.
  const std::vector<u32>& histogram = m_Main->getCounters()->histogram;
  for (size_t i = 0; i < histogram.size(); ++i) out << " " << i << "=" << histogram[i];
  out << "\n";
  // Rendered apart so that the algorithm's number format stays off `out`.
  std::ostringstream internals;
  m_Main->dumpStatus(internals);
  out << "\tAlgInternals: " << internals.str() << "\n";
  return out;
}

void BlockReadCache::dumpStatus(const char* title) { dumpStatus(std::cout, title).flush(); }

void BlockReadCache::dumpCachePages(PagePool::Page* chain) {
  int n = 1;
  // Follows the links until null, so a null chain writes nothing; numbering starts at 1.
  for (PagePool::Page* page = chain; page != nullptr; page = page->next(), ++n) {
    TRQ_MSG(LOGBUF, 200, "RC: #%d page=%p\n", n, static_cast<void*>(page));
  }
}

void BlockReadCache::logSetting() {
  if (gSysLog.GroupLevel(LOGBUF) < LOG_INFO) return;
  gSysLog.LogMsg(LOGBUF, LOG_INFO, 0, "RC: Page pool settings: Mem=%llu PageMem=%u PageData=%u\n",
                 static_cast<unsigned long long>(m_Pool.getMemBytes()), PagePool::kPageBytes,
                 PagePool::kPageDataBytes);
}

}  // namespace Cache
