// Opens that read a header while that container's FileID is being updated,
// with reads completing inside their calls and the update's header write kept
// for later: each open waits for the update, neither recursing nor reading
// again and again, and completes once the update is done or rolled back,
// after exactly one more read, attached to the open file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/HeaderReReads.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/ManualTimer.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestDir.h"

namespace {

using Op = TestStorage::Op;

struct Outcome {
  const char* what;
  bool writeFails;
};

class HeaderReRead : public ::testing::TestWithParam<Outcome> {
 protected:
  void TearDown() override { EXPECT_EQ(TestRequest::alive, 0); }
  // The parked opens' deadline is never reached here.
  ManualTimer timer;
  TestLog log;
};

INSTANTIATE_TEST_SUITE_P(Update, HeaderReRead,
                         ::testing::Values(Outcome{"Done", false}, Outcome{"RolledBack", true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(HeaderReRead, OpensUnderTheOldFileIDWaitForTheUpdate) {
  TestDir dir;
  const std::string path = dir.file("c.cmp");
  const std::vector<u8> sector = Sector(HeaderOnlyHeader(0));
  TestDir::WriteFile(path, std::string(sector.begin(), sector.end()));
  const FileIDType oldId = ContainerFileID();
  {
    OpenContainer c(path, TestStorage::Mode::Immediate);
    ASSERT_NE(c.file, nullptr);
    // The FileID update at close: its header write stays in flight.
    c.server.newFileIDs = true;
    c.storage.Defer(Op::Write);
    if (GetParam().writeFails) c.storage.FaultNth(Op::Write, 0);
    TestRequest* update = c.Writer(CFS_None);
    c.file->PrepareUpdateFileHeader(update, CFS_UpdateFileID_OnClose);
    const FileIDType newId = c.file->header.FileID();
    c.Write(update);
    ASSERT_EQ(c.storage.Pending(), 1u);

    // Three more opens of the container, each on storage of its own.
    std::vector<TestStorage*> stores;
    std::vector<TestRequest*> opens;
    for (u64 k = 0; k < 3; ++k) {
      auto* storage = new TestStorage(path, TestStorage::Mode::Immediate);
      storage->storageHandle = 0x6000 + k;
      auto* req = new TestRequest(storage, &c.server, "c.cmp");
      req->AddRef();
      EXPECT_EQ(c.server.OpenFile(req, nullptr, 0, 0), 1);
      EXPECT_EQ(storage->blocks.size(), 1u);
      stores.push_back(storage);
      opens.push_back(req);
    }
    EXPECT_EQ(c.server.replies.size(), 1u);  // the first open's only
    ASSERT_EQ(CompressFileInstance::FileIDMap2.count(oldId), 1u);
    EXPECT_EQ(CompressFileInstance::FileIDMap2.at(oldId).m_parkedReads.size(), 3u);
    EXPECT_EQ(HeaderReReads::Queued(), 0u);

    // The update's write ends.
    c.storage.RunAll();
    ASSERT_EQ(c.finst->Of(update).size(), 1u);
    EXPECT_EQ(c.finst->Of(update)[0].succeed, GetParam().writeFails ? 0 : 1);
    EXPECT_EQ(c.file->header.FileID(), GetParam().writeFails ? oldId : newId);
    ASSERT_EQ(c.server.replies.size(), 4u);
    for (size_t k = 0; k < opens.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(c.server.replies[k + 1].req, opens[k]);
      EXPECT_EQ(c.server.replies[k + 1].status, 1);
      EXPECT_EQ(c.server.replies[k + 1].compressed, 1);
      EXPECT_EQ(stores[k]->blocks.size(), 2u);
      EXPECT_EQ(opens[k]->finst->m_pFile, c.file);
      EXPECT_EQ(opens[k]->finst->InternalIO, 0);
    }
    EXPECT_EQ(c.file->OpenCount(), 4u);
    EXPECT_EQ(HeaderReReads::Queued(), 0u);
    for (size_t k = 0; k < opens.size(); ++k) {
      auto* close = new TestRequest(stores[k], &c.server, "");
      close->finst = opens[k]->finst;
      c.server.CloseFile(close, 0);
      opens[k]->Release();
    }
    for (TestStorage* storage : stores) delete storage;
  }
  EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
