// OpenContainer: one container opened for writing on the test storage, the
// way the write-road tests need it: the real open road (client open, header
// read, compressed file) through an instance that records its write
// completions, replies to a TestServer, and a close through the server when
// the object goes, which leaves the FileID maps empty. The open turns split
// files off; the setting goes back to what it was when the object goes.
//
// CountingInstance is a CompressFileInstance that records every write
// completion it gets (request, state on arrival, success, length) and how
// deeply WriteHeader calls nest, then does what the instance does. The server
// owns the instance once the open has registered it, as it owns every
// instance.
//
// Writer requests carry operation 0, so the compressed file's dispatcher takes
// no step for them; the OpenContainer holds their one reference and releases
// them when it goes. Header-only, test-only.
#pragma once

#include <algorithm>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Utils/CfgParams.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"

// The FileID of the containers below.
inline FileIDType ContainerFileID() {
  FileIDType id{};
  for (u8 i = 0; i < 16; ++i) id.bytes[i] = static_cast<u8>(0x30 + i);
  return id;
}

// A cleanly closed header-only container (no index): it opens without reading
// anything beyond its header sector.
inline FileHeaderStruct HeaderOnlyHeader(i64 plainSize = 0) {
  FileHeaderStruct header;
  header.SetCompressMark(FileHeaderStruct::kCompressMark);
  header.SetFileID(ContainerFileID());
  header.SetFileBlockSize(61440);
  header.SetBlockLength(0xFFFF);
  header.SetFileClosed(1);
  header.SetFileSize(plainSize);
  header.SetFirstIndexBlockID(FileHeaderStruct::kNoIndex);
  return header;
}

inline std::vector<u8> Sector(const FileHeaderStruct& header) {
  std::vector<u8> bytes(FileHeaderStruct::kSectorSize);
  header.ToSector(bytes.data());
  return bytes;
}

class CountingInstance : public CompressFileInstance {
 public:
  struct Done {
    const FileRequest* req;
    u8 state;
    int succeed;
    u32 len;
  };

  explicit CountingInstance(const FileRequest* req) : CompressFileInstance(req) {}

  int HandleWriteFileDone(FileRequest* req, int succeed, u32 len) override {
    done.push_back({req, req->State, succeed, len});
    return CompressFileInstance::HandleWriteFileDone(req, succeed, len);
  }
  int WriteHeader(FileRequest* req, const FileHeaderStruct* header) override {
    ++m_Depth;
    maxWriteHeaderDepth = std::max(maxWriteHeaderDepth, m_Depth);
    const int result = CompressFileInstance::WriteHeader(req, header);
    --m_Depth;
    return result;
  }
  // The completions of one request.
  std::vector<Done> Of(const FileRequest* req) const {
    std::vector<Done> out;
    for (const Done& d : done)
      if (d.req == req) out.push_back(d);
    return out;
  }

  std::vector<Done> done;
  int maxWriteHeaderDepth = 0;

 private:
  int m_Depth = 0;
};

class OpenContainer {
 public:
  explicit OpenContainer(std::vector<u8> bytes = Sector(HeaderOnlyHeader()),
                         TestStorage::Mode mode = TestStorage::Mode::Immediate)
      : storage(std::move(bytes), mode) {
    Open();
  }
  // Over a file that the test keeps (a file-backed store).
  OpenContainer(const std::string& path, TestStorage::Mode mode) : storage(path, mode) { Open(); }
  ~OpenContainer() {
    if (finst != nullptr) Close();
    for (FileRequest* req : m_Held) req->Release();
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
    gCfgParams.SplitFileEnabled = m_SplitFileEnabled;
  }
  OpenContainer(const OpenContainer&) = delete;
  OpenContainer& operator=(const OpenContainer&) = delete;

  // A request of the instance in `state` with operation 0; held by this
  // object unless `owned` is false (the instance's completion then releases
  // it, as it does for a FileID update of state 13).
  TestRequest* Writer(u8 state, bool owned = true) {
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    req->State = state;
    if (owned) m_Held.push_back(req);
    return req;
  }
  // The sequence of every header writer: ask, then write now or wait.
  void Write(FileRequest* req) {
    if (file->IsPendingWriteHeader(req) == 0) req->finst->WriteHeader(req, &file->header);
  }
  std::vector<u8> StoredSector() const { return storage.Read(0, FileHeaderStruct::kSectorSize); }
  // Closes the instance through the server; the storage's kept completions run.
  void Close() {
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    server.CloseFile(req, 0);
    storage.RunAll();
    finst = nullptr;
    file = nullptr;
  }

  TestStorage storage;
  TestServer server;
  CountingInstance* finst = nullptr;
  CompressFile* file = nullptr;

 private:
  void Open() {
    gCfgParams.SplitFileEnabled = 0;
    auto* req = new TestRequest(&storage, &server, "c.cmp");
    finst = new CountingInstance(req);
    req->finst = finst;
    finst->OpenFile(req);
    storage.RunAll();
    file = finst->m_pFile;
  }

  std::vector<FileRequest*> m_Held;
  // Made, as every member, before the constructor's body opens the file.
  const int m_SplitFileEnabled = gCfgParams.SplitFileEnabled;
};
