/*
 * Creates the lock and share managers with plain new, so whoever receives the port pointer must
 * delete it.
 */
#include "FileSystem/FileSystemManagers.h"

#include "FileSystem/LockManager.h"
#include "FileSystem/ShareManager.h"
#include "FileSystem/TransparentShareManager.h"

ByteRangeLockPort* FileSystemManagers::NewLockManager() { return new LockManager(); }

SharePort* FileSystemManagers::NewShareManager(bool transparent) {
  if (transparent) return new TransparentShareManager();
  return new ShareManager();
}
