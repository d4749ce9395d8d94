// Shared pieces of the read-road tests: a container built by the test builder
// from a plain file written here, opened through CompressFile with a storage
// fake, and read back through CompressFile::ReadFile in steps, with the data of
// every reply kept.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "tests/compress/index_read_fixture.h"

// A server that keeps the bytes of every read reply.
class DataServer : public OrderServer {
 public:
  struct Reply {
    const FileRequest* req;
    int status;
    std::vector<u8> data;
  };
  void HandleReadFileDone(FileRequest* req, int status, const u8* data, u32 len) override {
    FakeServer::HandleReadFileDone(req, status, data, len);
    replies.push_back(
        {req, status, data != nullptr ? std::vector<u8>(data, data + len) : std::vector<u8>()});
  }
  std::vector<Reply> replies;
};

// Deterministic plain data that compresses somewhat: runs of text and bytes.
inline std::vector<u8> MakePlain(size_t size, u32 seed) {
  std::vector<u8> out(size);
  u32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (i / 97) % 3 == 0 ? static_cast<u8>('a' + (i % 26)) : static_cast<u8>(x >> 24);
  }
  return out;
}

class ReadEnv {
 public:
  ReadEnv(TestDir& dir, std::vector<u8> image,
          TestStorage::Mode mode = TestStorage::Mode::Immediate)
      : storage(image, mode), img(std::move(image)) {
    (void)dir;
    FileHeaderStruct header;
    EXPECT_TRUE(FileHeaderStruct::FromSector(img.data(), static_cast<u32>(img.size()), &header));
    file = new CompressFile(&header, 0);
    req = NewRequest();
    finst = new CompressFileInstance(req);
    finst->ReadOnly = true;
    Handle128 h;
    h.First = 1;
    h.Second = 0x77;
    finst->SetFileHandle(h);
    finst->m_pFile = file;
    req->finst = finst;
    file->IncOpenCount(finst);
    file->DiskFileSize = static_cast<i64>(img.size());
    if (!header.ClosedCleanly()) file->m_FileSize = -1;
  }
  ~ReadEnv() {
    for (TestRequest* r : m_Extra) r->Release();
    file->DecOpenCount(finst);
    delete file;
    delete finst;
    req->Release();
  }
  TestRequest* NewRequest() {
    auto* r = new TestRequest(&storage, &server, "f.cmp");
    r->finst = finst;
    return r;
  }
  TestRequest* Extra() {
    TestRequest* r = NewRequest();
    m_Extra.push_back(r);
    return r;
  }
  // Opens the file as the instance layer would (index load or in-memory map
  // for a container not closed cleanly).
  void Open() {
    req->Operation = OP_Open;
    file->OpenFile(req, static_cast<i64>(img.size()));
  }
  // One read; returns the reply (status 0 and no data on failure).
  DataServer::Reply Read(i64 pos, u32 len, TestRequest* r = nullptr) {
    if (r == nullptr) r = req;
    const size_t before = server.replies.size();
    file->ReadFile(r, pos, len);
    storage.RunAll();
    EXPECT_EQ(server.replies.size(), before + 1);
    if (server.replies.size() != before + 1) return {r, -1, {}};
    return server.replies.back();
  }
  // The whole plain file read in steps of `step` bytes until a short reply.
  std::vector<u8> ReadAll(u32 step = 65536, bool* failed = nullptr) {
    std::vector<u8> out;
    for (i64 pos = 0;; pos += step) {
      DataServer::Reply r = Read(pos, step);
      if (r.status != 1) {
        if (failed != nullptr) *failed = true;
        break;
      }
      out.insert(out.end(), r.data.begin(), r.data.end());
      if (r.data.size() < step) break;
    }
    return out;
  }

  TestStorage storage;
  DataServer server;
  std::vector<u8> img;
  CompressFile* file = nullptr;
  CompressFileInstance* finst = nullptr;
  TestRequest* req = nullptr;

 private:
  std::vector<TestRequest*> m_Extra;
};

// A server whose close replies only count: the instance and its file stay
// with the fixture that owns them.
class CloseCountingServer : public DataServer {
 public:
  void HandleCloseFileReady(FileRequest*, int) override {}
  void HandleCloseFileDone(FileRequest*, int) override { ++closes; }
  int closes = 0;
};

// A builder script over `plain` (20000 bytes): logs [0, 3000) and
// [10000, 12000) in block 0, [1000, 1500) over the first in block 1, the
// index in block 2, a header size of 15000.
inline const char kOverwrittenLogsScript[] = R"(
c = Container(4096)
c.data(0, [(0, plain[0:3000]), (10000, plain[10000:12000])])
c.data(1, [(1000, plain[15000:15500])])
recs = [index_record(0, 0, 3000, 0, 1), index_record(0, 10000, 2000, 0, 0),
        index_record(1, 1000, 500, 0, 1)]
c.index(2, [recs])
img = c.image(15000, 2, 1)
)";

// The read cache that the revert program sets up at start.
class ReadCacheScope {
 public:
  explicit ReadCacheScope(u64 bytes = 64ull << 20) {
    EXPECT_TRUE(FileReadCache.init(bytes, false));
  }
  ~ReadCacheScope() { FileReadCache.destroy(); }
};
