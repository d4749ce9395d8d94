// The index load reached through the real server and client endpoints: an
// unclean container loads its index and is recovered while it is opened; a
// clean one is answered at once and its index then loads through the
// compressed file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Format/FileStates.h"
#include "FileSystem/RevertRequest.h"
#include "tests/support/HostCommand.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "Utils/PrintLog.h"
#include "Compress/File/SegmentAccessLists.h"

namespace {

std::vector<u8> Built(const TestDir& dir, const std::string& options) {
  std::string plain(70000, 'q');
  for (size_t i = 0; i < plain.size(); i += 5) plain[i] = static_cast<char>('a' + i % 11);
  TestDir::WriteFile(dir.file("plain"), plain);
  const std::string cmd = std::string("python3 ") + ENGINE_SOURCE_DIR + "/tools/mkcontainer.py " +
                          options + " " + HostPath(dir.file("plain")) + " " +
                          HostPath(dir.file("c")) + " > " + HostPath(dir.file("layout.json"));
  EXPECT_EQ(RunHostCommand(cmd), 0);
  const std::string bytes = TestDir::ReadFile(dir.file("c"));
  return std::vector<u8>(bytes.begin(), bytes.end());
}

class IndexReadOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  TestDir dir;
};

TEST_F(IndexReadOpenTest, UncleanContainersOpenThroughRecovery) {
  for (const char* options : {"--block-size 32768 --unclean", "--block-size 32768 --no-index",
                              "--block-size 61440 --padding --unclean"}) {
    for (TestStorage::Mode mode : {TestStorage::Mode::Immediate, TestStorage::Mode::Deferred}) {
      SCOPED_TRACE(options);
      TestStorage storage(Built(dir, options), mode);
      auto owner = std::make_unique<TestServer>();
      TestServer& server = *owner;
      auto* req = new RevertRequest(&storage, &server, reinterpret_cast<const u8*>("in.cmp"), 6);
      req->AddRef();
      server.OpenFile(req, nullptr, 0, 0);
      storage.RunAll();
      ASSERT_EQ(server.replies.size(), 1u);
      EXPECT_EQ(server.replies[0].op, "open");
      EXPECT_EQ(server.replies[0].status, 1);
      EXPECT_EQ(server.replies[0].size, 70000);
      owner.reset();
      req->Release();
    }
  }
}

TEST_F(IndexReadOpenTest, CleanContainerLoadsItsIndexAfterTheOpen) {
  TestStorage storage(Built(dir, "--block-size 32768 --group-records 20"),
                      TestStorage::Mode::Deferred);
  auto owner = std::make_unique<TestServer>();
  TestServer& server = *owner;
  auto* req = new RevertRequest(&storage, &server, reinterpret_cast<const u8*>("in.cmp"), 6);
  req->AddRef();
  server.OpenFile(req, nullptr, 0, 0);
  storage.RunAll();
  ASSERT_EQ(server.replies.size(), 1u);
  ASSERT_EQ(server.replies[0].status, 1);
  ASSERT_NE(req->finst, nullptr);
  CompressFile* file = req->finst->m_pFile;
  ASSERT_NE(file, nullptr);
  // The load through the compressed file, as a read would start it, on a
  // request of the same instance whose own operation has nothing to do.
  FileRequest* loader = req->Duplicate();
  loader->Operation = OP_None;
  EXPECT_EQ(file->ReadIndexFile2(loader), 1);
  storage.RunAll();
  ASSERT_NE(file->segment, nullptr);
  EXPECT_EQ(file->segment->IndexLoaded, 1u);
  EXPECT_EQ(file->m_FileSize, 70000);
  EXPECT_GT(file->segment->LogList.GetLogCount(), 60u);
  EXPECT_EQ(loader->RefCount, 1u);
  EXPECT_EQ(server.replies.size(), 1u);
  loader->SegmentActiveRef = 0;
  DecSegmentActiveRequestCount(loader, file->segment);
  loader->Release();
  // The server releases the instance it still holds, which refers to the
  // request: the request goes last.
  owner.reset();
  req->Release();
}

}  // namespace
