// PagePool: the fixed memory that holds decompressed blocks as chains of pages.
//
// The pool owns (or borrows) one contiguous array of 16384-byte pages and hands
// them out as singly linked chains: a block of n bytes takes ceil(n / 16380)
// pages, and a whole chain is given back with one free(). The pages of a chain
// belong to the caller from allocate() until free(); destroy() releases the
// array regardless, after which every pointer into it is dangling. Memory passed
// to the borrowing init() must outlive the pool (or the next destroy()) and is
// never released by it.
//
// The free list is the chain of the pages given back (last in, first out)
// followed by the pages never handed out, in address order. Those are not
// linked at set-up: allocate() takes them straight from the unused end of the
// array and links them as it hands them out, so a pool touches only the
// memory of pages in use (a small revert does not fault in the whole 40 MiB).
// What allocate() and free() give and count is the same as with every page
// linked at set-up.
//
// Every size the pool and the read cache compute counts 16380 data bytes per
// page. The pool has no lock: it is used on the engine's one thread; the only
// other thread that may touch the array is the commit thread of
// commitMemAsync(), which only reads one byte per system page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SysUtils/SysTypes.h"

class PagePool {
 public:
  // One page of a chain: 16380 data bytes followed by a 4-byte link to the next
  // page of the same chain. The link is the only way code follows or sets a
  // chain, through next() and setNext().
  //
  // The link is self-relative: the signed 32-bit byte distance from this page
  // to the next one, little-endian, with 0 meaning "end of chain". That keeps
  // the page at exactly 16384 bytes with 64-bit pointers; the price is that two
  // linked pages may lie at most about 2 GiB apart, which the pool guarantees
  // by refusing larger arrays.
  class Page {
   public:
    static constexpr u32 kBytes = 16384;                    // whole page
    static constexpr u32 kLinkBytes = 4;                    // link at the end of the page
    static constexpr u32 kDataBytes = kBytes - kLinkBytes;  // 16380

    u8* data() { return m_Data; }
    const u8* data() const { return m_Data; }

    // The next page of the chain, or null on the last page.
    Page* next() const {
      i32 delta;
      std::memcpy(&delta, m_Link, sizeof(delta));
      if (delta == 0) return nullptr;
      return reinterpret_cast<Page*>(reinterpret_cast<std::uintptr_t>(this) +
                                     static_cast<std::intptr_t>(delta));
    }

    // Links this page to `nextPage` (null ends the chain). Returns false, and
    // ends the chain here, when the two pages lie too far apart for the link
    // or are the same page; pages of one pool can always be linked.
    bool setNext(Page* nextPage) {
      i32 delta = 0;
      bool ok = true;
      if (nextPage != nullptr) {
        const i64 d = static_cast<i64>(reinterpret_cast<std::uintptr_t>(nextPage) -
                                       reinterpret_cast<std::uintptr_t>(this));
        if (d == 0 || d < INT32_MIN || d > INT32_MAX) {
          ok = false;
        } else {
          delta = static_cast<i32>(d);
        }
      }
      std::memcpy(m_Link, &delta, sizeof(delta));
      return ok;
    }

   private:
    u8 m_Data[kDataBytes];
    u8 m_Link[kLinkBytes];
  };
  static_assert(sizeof(Page) == 16384, "a pool page is exactly 16 KiB");
  static_assert(alignof(Page) == 1, "pages may sit at any address");

  static constexpr u32 kPageBytes = Page::kBytes;          // 16384
  static constexpr u32 kPageDataBytes = Page::kDataBytes;  // 16380
  // Largest array whose pages can all be linked to one another.
  static constexpr u64 kMaxPages =
      (static_cast<u64>(INT32_MAX) / kPageBytes) + 1;  // 131072 = 2 GiB

  // Data bytes per page: the unit of every size calculation.
  static constexpr u32 getPageSize() { return kPageDataBytes; }
  // Pages needed for `bytes` data bytes: ceil(bytes / 16380), 0 for 0 bytes.
  static constexpr u64 pagesFor(u64 bytes) {
    return bytes / kPageDataBytes + (bytes % kPageDataBytes != 0 ? 1 : 0);
  }

  PagePool();
  virtual ~PagePool();
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  // Allocates an array of sizeBytes / 16384 pages (rounded down), all of
  // them free, in address order, and none of them touched. False, pool left empty, when the pool already
  // has an array, the size is below one page or above kMaxPages pages, or the
  // memory cannot be obtained.
  bool init(u64 sizeBytes);
  // Same over caller-provided memory, which stays the caller's. False also for
  // a null pointer.
  bool init(void* memory, u64 sizeBytes);

  // Takes ceil(bytes / 16380) pages off the free list as one chain ending in a
  // null link. Null, pool unchanged, for 0 bytes, an empty pool or too few
  // free pages (never a partial chain).
  Page* allocate(u64 bytes);
  // Puts the whole chain starting at `chain` back on the free list (reused
  // first) and returns its page count. 0, pool unchanged, when the pool is
  // empty or `chain` is not a page of the array, or is one never handed out.
  u64 free(Page* chain);

  // Links every page of the array to the next one (last to null) and makes
  // the first page the free list head: every page free, in address order,
  // with its link written.
  void linkPages();
  // Reads one byte of every system page of the array on this thread so the
  // system commits the memory now.
  void commitMem();
  // Has a background thread named "ReadCache" do what commitMem() does;
  // returns at once. Nothing waits for that thread: the array must stay
  // (no destroy()) until it has finished, which is why only a cache that
  // lives for the whole process asks for it.
  void commitMemAsync();
  // Releases the array when owned and returns the pool to empty.
  void destroy();

  Page* getPages() const { return m_Pages; }
  u64 getTotalPages() const { return m_TotalPages; }
  u64 getFreePages() const { return m_FreePages; }
  bool ownsMemory() const { return m_OwnsMemory; }
  // Size of the array in bytes (total pages x 16384).
  u64 getMemBytes() const { return m_TotalPages * kPageBytes; }
  // Data bytes of the whole pool and of its free pages (pages x 16380).
  u64 getDataBytes() const { return m_TotalPages * kPageDataBytes; }
  u64 getFreeBytes() const { return m_FreePages * kPageDataBytes; }
  // True when `page` is the start of one of the array's pages.
  bool containsPage(const Page* page) const;

 private:
  // The free page after `page`: its link, or for a page of the unused end
  // the next page by address.
  Page* freeNext(Page* page) const;
  bool neverHandedOut(const Page* page) const { return page >= m_Pages + m_Unlinked; }

  Page* m_Pages;      // first page of the array; null while the pool is empty
  Page* m_FreeHead;   // first free page; the free pages form one chain
  u64 m_TotalPages;   // pages in the array
  u64 m_FreePages;    // pages on the free list
  u64 m_Unlinked;     // index of the first page never handed out (the unused end)
  bool m_OwnsMemory;  // the pool allocated the array and must release it
};
