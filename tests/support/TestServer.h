// TestServer: a server endpoint for tests that records every reply it gets
// (operation, request, status, compressed flag, handle, size, length and the
// data of a read) and then lets the base end the step, as a real server's
// overrides do. CalculateFileID leaves the identity unchanged, or, with
// newFileIDs set, gives each call a new one (recorded in fileIDsGiven). The
// hooks CloseFileOnError, RemoveFileFromSizeCache and DVInPlaceProceedPending
// are recorded apart from the replies.
//
// The recorded request pointers are for comparison only: the base reply may
// have destroyed the request. Header-only for the same reason as TestStorage.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "FileSystem/FileSystemServer.h"
#include "Utils/FileIDType.h"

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
  // A new identity keeps the old one's last 12 bytes behind a mark and the
  // call's number, so that every call gives a different one.
  void CalculateFileID(const FileRequest*, u8* fileID) const override {
    ++fileIDCalls;
    if (!newFileIDs) return;
    fileID[0] = 0x4E;
    fileID[1] = 0x49;
    fileID[2] = static_cast<u8>(fileIDCalls >> 8);
    fileID[3] = static_cast<u8>(fileIDCalls);
    FileIDType given;
    std::memcpy(given.bytes, fileID, sizeof(given.bytes));
    fileIDsGiven.push_back(given);
  }
  void CloseFileOnError(FileRequest* req) override {
    closeOnError.push_back(req);
    FileSystemServer::CloseFileOnError(req);
  }
  void RemoveFileFromSizeCache(FileRequest* req) override {
    removedFromSizeCache.push_back(req);
    FileSystemServer::RemoveFileFromSizeCache(req);
  }
  void DVInPlaceProceedPending(FileRequest* req, const u8* data, u32 length) override {
    Reply r = Make("dvInPlaceProceedPending", req, 1);
    r.len = length;
    if (data != nullptr) r.data.assign(data, data + length);
    dvInPlacePending.push_back(r);
    FileSystemServer::DVInPlaceProceedPending(req, data, length);
  }

  std::vector<Reply> replies;
  bool newFileIDs = false;
  mutable int fileIDCalls = 0;
  mutable std::vector<FileIDType> fileIDsGiven;
  std::vector<const FileRequest*> closeOnError;
  std::vector<const FileRequest*> removedFromSizeCache;
  std::vector<Reply> dvInPlacePending;

 private:
  static Reply Make(const char* op, const FileRequest* req, int status) {
    Reply r;
    r.op = op;
    r.req = req;
    r.status = status;
    return r;
  }
};
