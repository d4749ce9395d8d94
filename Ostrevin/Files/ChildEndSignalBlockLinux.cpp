// The Linux body of the block: SIGCHLD masked on the calling thread; and the
// start of every other thread of the program with SIGCHLD masked.
#include "Ostrevin/Files/ChildEndSignalBlock.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>

ChildEndSignalBlock::ChildEndSignalBlock() {
  static_assert(sizeof(sigset_t) <= kMaskBytes, "the kept mask must hold a sigset_t");
  sigset_t childEnd;
  sigemptyset(&childEnd);
  sigaddset(&childEnd, SIGCHLD);
  m_changed = pthread_sigmask(SIG_BLOCK, &childEnd, reinterpret_cast<sigset_t*>(m_previous)) == 0;
}

ChildEndSignalBlock::~ChildEndSignalBlock() {
  if (m_changed) pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(m_previous), nullptr);
}

// Threads that the program does not start itself take the signal too unless
// they are born without it: the toolkit's libraries start pool threads from
// whichever thread hands them work, mostly the window thread, whose mask
// lets SIGCHLD through. One of them taking a child's end while the window
// thread takes another, or while the window thread empties the wake-up pipe,
// leaves two bytes in the pipe (the assertion) or the pipe empty with its
// flag saying full, after which no child's end is ever seen again and the
// run hangs with its engines unreaped. So this program's definition of the
// thread library's start function, which the dynamic linker binds every
// library's calls to (the build exports it from each program that links the
// file layer), starts each thread with SIGCHLD masked and hands it to the
// library's own. The window thread, started by the system, keeps the signal.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  using Start = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Start library = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "pthread_create"));
  if (library == nullptr) return EAGAIN;
  const ChildEndSignalBlock childEnds;
  return library(thread, attributes, start, argument);
}
