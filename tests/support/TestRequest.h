// TestRequest: the revert program's request as the tests need it: protocol
// type, name form (8-bit or UTF-16), a closed server connection and the
// read-only flag of the test's choosing. By default it is a protocol-1 request
// with an 8-bit name, an open connection, and writable (the revert program's
// server sets the read-only flag itself; a test that opens through the base
// server opens for writing unless it asks otherwise).
//
// Every TestRequest alive is counted (TestRequest::alive), so that a test can
// see every request released; Duplicate makes a TestRequest too, with the
// same choices. Ownership is the request's usual one: the creator holds the
// first reference. Header-only, test-only.
//
// It also plays a protocol layer's lock, share and data request: lock and
// unlock lists, owner words, open command and access words set by the test,
// and it records what the engine writes onto it (storage-lock mark, reply
// mode, error status).
#pragma once

#include <list>
#include <string>

#include "FileSystem/RangeLock.h"
#include "FileSystem/RevertRequest.h"

class TestRequest : public RevertRequest {
 public:
  TestRequest(StoragePort* client, ServerPort* server, const std::string& name, int protocol = 1,
              int unicode = 0)
      : RevertRequest(client, server, reinterpret_cast<const u8*>(name.data()),
                      static_cast<u32>(name.size())),
        protocol(protocol),
        unicode(unicode) {
    ++alive;
  }
  ~TestRequest() override { --alive; }

  // A request on the same file as RevertRequest::Duplicate makes it, with this
  // request's protocol type, name form and connection state.
  FileRequest* Duplicate() const override {
    auto* copy = new TestRequest(Client, Server, std::string(), protocol, unicode);
    copy->finst = finst;
    copy->ActionId = ActionId;
    copy->RevertStage = RevertStage;
    copy->WriteBasePos = WriteBasePos;
    copy->IsDuplicate = 1;
    copy->closed = closed;
    return copy;
  }
  int GetProtocolType() const override { return protocol; }
  int IsUnicode() const override { return unicode; }
  int IsServerConnectionClosed() const override { return closed ? 1 : 0; }

  int IsOpenCommand() const override { return openCommand ? 1 : 0; }
  const std::list<RangeLock>* GetLockList() const override { return &lockList; }
  const std::list<RangeLock>* GetUnlockList() const override { return &unlockList; }
  int IsLargeFileLock() const override { return largeFileLock; }
  Handle128 GetFileHandle() const override { return fileHandle; }
  u32 GetPid() const override { return pid; }
  u32 GetOwnerId() const override { return ownerId; }
  void SetStorageLockPending(int pending) override { storageLockPending = pending; }
  int IsStorageLockPending() const override { return storageLockPending; }
  u32 GetDesiredAccess() const override { return desiredAccess; }
  u32 GetShareAccess() const override { return shareAccess; }
  int GetReplyMode() const override { return replyMode; }
  void SetReplyMode(int mode) override {
    replyMode = mode;
    ++replyModeSets;
  }
  void SetErrorStatus(u32 nt, u32 errClass, u32 code) override {
    ntStatus = nt;
    errorClass = errClass;
    errorCode = code;
    ++errorStatusSets;
  }

  void SetClosed(bool value) { closed = value; }
  // The flag an open hands to its instance (FileRequest::OpenReadOnly).
  void SetReadOnly(bool value) { OpenReadOnly = value ? 1 : 0; }

  // TestRequests constructed and not yet destroyed.
  static inline int alive = 0;

  int protocol;
  int unicode;
  bool closed = false;
  // Lock, share and data request members.
  bool openCommand = false;
  std::list<RangeLock> lockList;
  std::list<RangeLock> unlockList;
  int largeFileLock = 0;
  Handle128 fileHandle;
  u32 pid = 0;
  u32 ownerId = 0;
  int storageLockPending = 0;
  u32 desiredAccess = 0;
  u32 shareAccess = 0;
  int replyMode = 0;
  int replyModeSets = 0;
  // The refusal written onto the request (0, 0, 0 while none).
  u32 ntStatus = 0;
  u32 errorClass = 0;
  u32 errorCode = 0;
  int errorStatusSets = 0;
};
