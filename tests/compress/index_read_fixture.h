// Shared pieces of the index-reading tests: containers built by the test
// builder (tools/mkcontainer.py, driven through a short Python body), and one
// compressed file with its instance, request, storage and server, on which the
// segment's index load runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Format/FileStates.h"
#include "Utils/PrintLog.h"
#include "tests/support/HostCommand.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestStorage.h"
#include "tests/compress/fakes/CompressFileFakes.h"
#include "tests/support/TestRequest.h"

// Runs `body` with the builder's module imported; the body sets `img` to the
// container's bytes and may print further lines. Returns the printed text.
inline std::string BuildContainer(const TestDir& dir, const std::string& body,
                                  std::vector<u8>* image) {
  const std::string script = dir.file("build.py");
  const std::string out = dir.file("image.cmp");
  TestDir::WriteFile(script, std::string("import sys\nsys.path.insert(0, '") + ENGINE_SOURCE_DIR +
                                 "/tools')\nfrom mkcontainer import *\n" + body + "\nopen('" +
                                 HostPath(out) + "', 'wb').write(img)\n");
  std::string printed;
  EXPECT_EQ(RunHostCommandOutput("python3 " + HostPath(script), &printed), 0) << printed;
  const std::string bytes = TestDir::ReadFile(out);
  image->assign(bytes.begin(), bytes.end());
  return printed;
}

// A server that records the order in which open replies arrive.
class OrderServer : public FakeServer {
 public:
  void HandleOpenFileDone(FileRequest* req, int status, int compressed, u64 handle,
                          i64 size) override {
    order.push_back(req);
    FakeServer::HandleOpenFileDone(req, status, compressed, handle, size);
  }
  std::vector<const FileRequest*> order;
};

// (position, length, block) of every log of the log list, by position.
using LogTriple = std::tuple<i64, u32, u32>;
inline std::vector<LogTriple> LogsOf(const FileSegment& seg) {
  std::vector<LogTriple> out;
  for (auto it = seg.LogList.Logs().begin(); it != seg.LogList.Logs().end(); ++it) {
    const u64 end = it->first;
    const u32 len = it->second.Len();
    out.emplace_back(static_cast<i64>(end - len), len, it->second.BlockID());
  }
  return out;
}

inline std::vector<u32> IdsOf(const BlockIntervalSet& set) {
  return std::vector<u32>(set.begin(), set.end());
}

class IndexLoadEnv {
 public:
  IndexLoadEnv(TestDir& dir, std::vector<u8> image,
               TestStorage::Mode mode = TestStorage::Mode::Immediate)
      : m_Dir(dir), storage(image, mode), img(std::move(image)) {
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
  }
  ~IndexLoadEnv() {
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
  // A further request on the instance, released by the environment.
  TestRequest* Extra(u8 op) {
    TestRequest* r = NewRequest();
    r->Operation = op;
    m_Extra.push_back(r);
    return r;
  }

  // Attaches the instance and runs the segment's load for req, whose own
  // operation (none by default) goes on when the load ends.
  FileSegment* Load(u8 op = OP_None) {
    file->IncOpenCount(finst);
    file->DiskFileSize = static_cast<i64>(img.size());
    file->FindSegment();
    req->Operation = op;
    loadResult = file->segment->ReadIndexFile(req);
    // A failed load may have released the segment.
    return file->segment;
  }

  std::vector<std::string> Messages() const { return LogMessages(m_Dir); }
  bool HasMessage(const std::string& part) const {
    for (const std::string& m : Messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  TestDir& m_Dir;
  TestStorage storage;
  OrderServer server;
  std::vector<u8> img;
  CompressFile* file = nullptr;
  CompressFileInstance* finst = nullptr;
  TestRequest* req = nullptr;
  int loadResult = -1;

 private:
  std::vector<TestRequest*> m_Extra;
};
