// FileSystemManagers: the ManagersFactory of this room, creating LockManager
// and the two kinds of share manager (TransparentShareManager for a
// transparent file, else ShareManager).
//
// Holds nothing; one instance serves every server endpoint
// (FileSystemServer::Managers). The objects it creates belong to the caller.
#pragma once

#include "Compress/Request/ManagersFactory.h"

class FileSystemManagers : public ManagersFactory {
 public:
  ByteRangeLockPort* NewLockManager() override;
  SharePort* NewShareManager(bool transparent) override;
};
