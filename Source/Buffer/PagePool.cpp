#include "Buffer/PagePool.h"

#include <cstdlib>

#include "SysUtils/MemoryPagesCommiterTask.h"
#include "SysUtils/SysUtils.h"

PagePool::PagePool()
    : m_Pages(nullptr),
      m_FreeHead(nullptr),
      m_TotalPages(0),
      m_FreePages(0),
      m_Unlinked(0),
      m_OwnsMemory(false) {}

PagePool::~PagePool() { destroy(); }

bool PagePool::init(u64 sizeBytes) {
  if (m_Pages != nullptr) return false;
  const u64 pages = sizeBytes / kPageBytes;
  // Pages further apart than a link can span cannot share a chain.
  if (pages == 0 || pages > kMaxPages) return false;
  void* memory = std::malloc(static_cast<std::size_t>(pages * kPageBytes));
  if (memory == nullptr) {
    m_TotalPages = 0;
    m_FreePages = 0;
    return false;
  }
  m_Pages = static_cast<Page*>(memory);
  m_TotalPages = pages;
  m_FreePages = pages;
  m_OwnsMemory = true;
  m_FreeHead = m_Pages;  // the whole array is the unused end
  m_Unlinked = 0;
  return true;
}

bool PagePool::init(void* memory, u64 sizeBytes) {
  if (m_Pages != nullptr || memory == nullptr) return false;
  const u64 pages = sizeBytes / kPageBytes;
  m_OwnsMemory = false;
  if (pages == 0 || pages > kMaxPages) return false;
  m_Pages = static_cast<Page*>(memory);
  m_TotalPages = pages;
  m_FreePages = pages;
  m_FreeHead = m_Pages;
  m_Unlinked = 0;
  return true;
}

void PagePool::linkPages() {
  if (m_Pages == nullptr || m_TotalPages == 0) return;
  for (u64 i = 0; i + 1 < m_TotalPages; ++i) m_Pages[i].setNext(&m_Pages[i + 1]);
  m_Pages[m_TotalPages - 1].setNext(nullptr);
  m_FreeHead = m_Pages;
  m_Unlinked = m_TotalPages;
}

// Pages given back always link on to what was the head when they came back,
// which is either another such page or the first page of the unused end, so
// the unused end is always the tail of the free list.
PagePool::Page* PagePool::freeNext(Page* page) const {
  if (!neverHandedOut(page)) return page->next();
  Page* const following = page + 1;
  return following < m_Pages + m_TotalPages ? following : nullptr;
}

PagePool::Page* PagePool::allocate(u64 bytes) {
  if (m_Pages == nullptr) return nullptr;
  const u64 pages = pagesFor(bytes);
  if (pages == 0 || m_FreePages < pages) return nullptr;
  Page* first = m_FreeHead;
  Page* last = first;
  for (u64 i = 1; i < pages; ++i) {
    Page* const next = freeNext(last);
    if (neverHandedOut(last)) last->setNext(next);  // its link is written only now
    last = next;
  }
  m_FreeHead = freeNext(last);
  if (neverHandedOut(last)) m_Unlinked = static_cast<u64>(last - m_Pages) + 1;
  last->setNext(nullptr);
  m_FreePages -= pages;
  return first;
}

bool PagePool::containsPage(const Page* page) const {
  if (m_Pages == nullptr || page == nullptr) return false;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(m_Pages);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(page);
  if (at < start) return false;
  const u64 offset = static_cast<u64>(at - start);
  return offset < m_TotalPages * kPageBytes && offset % kPageBytes == 0;
}

u64 PagePool::free(Page* chain) {
  // A pointer into the middle of a page would splice foreign bytes into the
  // free list, so only exact page starts are taken back.
  if (!containsPage(chain)) return 0;
  // A page of the unused end was never handed out: its link was never
  // written, and it is on the free list already.
  if (neverHandedOut(chain)) return 0;
  u64 count = 1;
  Page* last = chain;
  for (Page* next = last->next(); next != nullptr; next = next->next()) {
    last = next;
    ++count;
  }
  last->setNext(m_FreeHead);
  m_FreeHead = chain;
  m_FreePages += count;
  return count;
}

void PagePool::commitMem() {
  if (m_Pages == nullptr) return;
  const u64 step = SysPageSize();
  const u64 bytes = m_TotalPages * kPageBytes;
  const u64 reads = bytes / step + (bytes % step != 0 ? 1 : 0);
  const volatile u8* base = reinterpret_cast<const volatile u8*>(m_Pages);
  for (u64 i = 0; i < reads; ++i) {
    const u8 value = base[i * step];
    (void)value;
  }
}

void PagePool::commitMemAsync() {
  if (m_Pages == nullptr) return;
  // The task logs its own failure to start; the pool works either way.
  Utils::MemoryPagesCommiterTask::start("ReadCache", reinterpret_cast<unsigned char*>(m_Pages),
                                        m_TotalPages * kPageBytes);
}

void PagePool::destroy() {
  if (m_OwnsMemory && m_Pages != nullptr) std::free(m_Pages);
  m_Pages = nullptr;
  m_FreeHead = nullptr;
  m_TotalPages = 0;
  m_FreePages = 0;
  m_Unlinked = 0;
  m_OwnsMemory = false;
}
