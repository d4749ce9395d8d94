/*
 * Masks SIGCHLD on the calling thread, then restores the saved mask, so an inner block leaves an
 * outer one intact.
 */
#include "Ostrevin/Files/ChildEndSignalBlock.h"

#include <pthread.h>

ChildEndSignalBlock::ChildEndSignalBlock() {
  sigset_t childEnd;
  sigemptyset(&childEnd);
  sigaddset(&childEnd, SIGCHLD);
  m_changed = pthread_sigmask(SIG_BLOCK, &childEnd, &m_previous) == 0;
}

ChildEndSignalBlock::~ChildEndSignalBlock() {
  if (m_changed) pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}
