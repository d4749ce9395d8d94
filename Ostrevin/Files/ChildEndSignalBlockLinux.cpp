// The Linux body of the block: SIGCHLD masked on the calling thread.
#include "Ostrevin/Files/ChildEndSignalBlock.h"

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
