/*
 * Resolves the query's entry point once and then hands out the cached pointer.
 */
#include "Ostrevin/Win/StreamQuery.h"

#include <atomic>

namespace {

std::atomic<bool> g_lookedUp{false};
std::atomic<StreamQueryFunction> g_entry{nullptr};

}  // namespace

StreamQueryFunction streamQueryEntry() {
  if (!g_lookedUp.load()) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll ? GetProcAddress(ntdll, "NtQueryInformationFile") : nullptr;
    g_entry.store(reinterpret_cast<StreamQueryFunction>(reinterpret_cast<void*>(found)));
    // Set after the pointer, so a thread that sees the flag also sees the entry.
    g_lookedUp.store(true);
  }
  return g_entry.load();
}

void setStreamQueryEntry(StreamQueryFunction entry) {
  g_entry.store(entry);
  g_lookedUp.store(true);
}
