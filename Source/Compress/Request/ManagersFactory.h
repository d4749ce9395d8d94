// ManagersFactory: creates a compressed file's lock and share tables.
//
// Declared here, implemented by the endpoint room above (the server endpoint
// hands its factory out through ServerPort::Managers). Each call creates a new
// object that the caller owns and deletes through its port.
#pragma once

class ByteRangeLockPort;
class SharePort;

class ManagersFactory {
 public:
  virtual ~ManagersFactory() = default;

  virtual ByteRangeLockPort* NewLockManager() = 0;
  // The table of a transparent file when `transparent`, else the ordinary one.
  virtual SharePort* NewShareManager(bool transparent) = 0;
};
