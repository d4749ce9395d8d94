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
#pragma once

#include <string>

#include "FileSystem/RevertRequest.h"

class TestRequest : public RevertRequest {
 public:
  TestRequest(FileSystemClient* client, FileSystemServer* server, const std::string& name,
              int protocol = 1, int unicode = 0)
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

  void SetClosed(bool value) { closed = value; }
  // The flag an open hands to its instance (FileRequest::OpenReadOnly).
  void SetReadOnly(bool value) { OpenReadOnly = value ? 1 : 0; }

  // TestRequests constructed and not yet destroyed.
  static inline int alive = 0;

  int protocol;
  int unicode;
  bool closed = false;
};
