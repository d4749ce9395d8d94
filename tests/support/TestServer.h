// TestServer: a server endpoint for tests that records every reply it gets
// (operation, request, status, compressed flag, handle, size, length and the
// data of a read) and then lets the base end the step, as a real server's
// overrides do. CalculateFileID leaves the identity unchanged.
//
// The recorded request pointers are for comparison only: the base reply may
// have destroyed the request. Header-only for the same reason as TestStorage.
#pragma once

#include <string>
#include <vector>

#include "FileSystem/FileSystemServer.h"

class TestServer : public FileSystemServer {
 public:
  struct Reply {
    std::string op;
    const FileRequest* req = nullptr;
    int status = 0;
    int compressed = 0;
    u64 handle = 0;
    i64 size = 0;
    u32 len = 0;
    std::vector<u8> data;
  };

  void HandleOpenFileDone(FileRequest* req, int status, int compressed, u64 handle,
                          i64 size) override {
    Reply r = Make("open", req, status);
    r.compressed = compressed;
    r.handle = handle;
    r.size = size;
    replies.push_back(r);
    FileSystemServer::HandleOpenFileDone(req, status, compressed, handle, size);
  }
  void HandleCloseFileReady(FileRequest* req, int status) override {
    replies.push_back(Make("closeReady", req, status));
    FileSystemServer::HandleCloseFileReady(req, status);
  }
  void HandleCloseFileDone(FileRequest* req, int status) override {
    replies.push_back(Make("close", req, status));
    FileSystemServer::HandleCloseFileDone(req, status);
  }
  void HandleEraseFileDone(FileRequest* req, int status) override {
    replies.push_back(Make("erase", req, status));
    FileSystemServer::HandleEraseFileDone(req, status);
  }
  void HandleReadFileDone(FileRequest* req, int status, const u8* data, u32 len) override {
    Reply r = Make("read", req, status);
    r.len = len;
    if (data != nullptr) r.data.assign(data, data + len);
    replies.push_back(r);
    FileSystemServer::HandleReadFileDone(req, status, data, len);
  }
  void HandleWriteFileDone(FileRequest* req, int status, u32 len) override {
    Reply r = Make("write", req, status);
    r.len = len;
    replies.push_back(r);
    FileSystemServer::HandleWriteFileDone(req, status, len);
  }
  void HandleSetEndOfFileDone(FileRequest* req, int status) override {
    replies.push_back(Make("setEndOfFile", req, status));
    FileSystemServer::HandleSetEndOfFileDone(req, status);
  }
  void HandleSetAllocationSizeDone(FileRequest* req, int status) override {
    replies.push_back(Make("setAllocationSize", req, status));
    FileSystemServer::HandleSetAllocationSizeDone(req, status);
  }
  void HandleGetFileSizeDone(FileRequest* req, int status, i64 size, i64 diskSize) override {
    Reply r = Make("getFileSize", req, status);
    r.size = size;
    replies.push_back(r);
    FileSystemServer::HandleGetFileSizeDone(req, status, size, diskSize);
  }
  void HandleLockFileDone(FileRequest* req, int status) override {
    replies.push_back(Make("lock", req, status));
    FileSystemServer::HandleLockFileDone(req, status);
  }
  void CalculateFileID(const FileRequest*, u8*) const override {}

  std::vector<Reply> replies;

 private:
  static Reply Make(const char* op, const FileRequest* req, int status) {
    Reply r;
    r.op = op;
    r.req = req;
    r.status = status;
    return r;
  }
};
