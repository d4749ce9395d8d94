#include "tests/support/SmallStack.h"

#include <windows.h>

namespace {

DWORD WINAPI RunBody(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

bool RunOnSmallStack(std::size_t bytes, const std::function<void()>& body) {
  HANDLE thread = CreateThread(nullptr, bytes, RunBody, const_cast<std::function<void()>*>(&body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

// The stack's reservation: from the allocation base of the region that holds
// a local variable to the end of that region's committed top.
std::size_t CurrentStackSize() {
  MEMORY_BASIC_INFORMATION region{};
  const char here = 0;
  if (VirtualQuery(&here, &region, sizeof region) == 0) return 0;
  const char* base = static_cast<const char*>(region.AllocationBase);
  const char* top = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  return static_cast<std::size_t>(top - base);
}
