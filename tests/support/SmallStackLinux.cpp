/*
 * Runs a call on a joined pthread of a chosen stack size and reads back the calling thread's stack
 * size.
 */
#include "tests/support/SmallStack.h"

#include <pthread.h>

namespace {

void* RunBody(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool RunOnSmallStack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // A size below PTHREAD_STACK_MIN is refused here, so no thread starts.
  const bool started =
      pthread_attr_setstacksize(&attr, bytes) == 0 &&
      pthread_create(&thread, &attr, RunBody, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  // The thread borrows body by address, so it must end before the return.
  if (started) pthread_join(thread, nullptr);
  return started;
}

std::size_t CurrentStackSize() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* base = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &base, &size) != 0) size = 0;
  pthread_attr_destroy(&attr);
  return size;
}
