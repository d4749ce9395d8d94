// The client endpoint's transfers through the test storage, with the storage
// completing inside its calls and completing later.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Compress/Format/FileStates.h"
#include "FileSystem/RevertRequest.h"
#include "tests/support/TestStorage.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/SmallStack.h"

namespace {

using Mode = TestStorage::Mode;

// Two different values, so the block log shows which handle was used: the first block of a
// transfer goes out with the caller's handle, the later ones with the instance's.
constexpr u64 kCallerHandle = 0x77;
constexpr u64 kTargetHandle = 0x99;

// The i * 7 part alone repeats every 256 bytes, which would hide data placed a whole block off.
// The i / 251 part shifts each repeat: 65536 bytes further on it has grown by 261 or 262, so the
// byte differs by 5 or 6.
std::vector<u8> Pattern(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 7 + i / 251);
  return v;
}

// Gives a pointer the "%p" form in which it appears in the log message. That form depends on the
// platform, so the expected text is built at run time.
std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

class ClientTransfer : public ::testing::TestWithParam<Mode> {
 protected:
  // Builds the storage first, because the request is constructed with a pointer to it, and leaves
  // the fixture holding the request's single reference. It overwrites req without releasing it, so
  // a test that calls it a second time must release the old request first.
  void Use(std::vector<u8> bytes, u32 maxBlock = 65536) {
    storage = std::make_unique<TestStorage>(std::move(bytes), GetParam(), maxBlock);
    req = new RevertRequest(storage.get(), nullptr, nullptr, 0);
    req->finst = &instance;
  }
  // Waiting completions are dropped before the count is checked. Release() must then return 0,
  // which proves in every test that the transfer gave back each reference it took. A test that
  // released the request itself sets req to null.
  void TearDown() override {
    if (storage) storage->DropPending();
    if (req != nullptr) {
      EXPECT_EQ(req->Release(), 0u);
    }
  }
  bool Deferred() const { return GetParam() == Mode::Deferred; }
  // Lets deferred completions run; with completions inside the call the
  // transfer must already have ended.
  void Finish() {
    if (Deferred()) {
      storage->RunAll();
    } else {
      EXPECT_EQ(storage->Pending(), 0u);
    }
  }

  // Declared before the storage, so it is destroyed after it and stays valid for as long as the
  // storage exists.
  RecordingInstance instance{nullptr, kTargetHandle};
  std::unique_ptr<TestStorage> storage;
  RevertRequest* req = nullptr;
};

// Every TEST_P below runs once in each mode, so its expectations must hold whether completions
// arrive before ReadFile returns or later.
INSTANTIATE_TEST_SUITE_P(Modes, ClientTransfer, ::testing::Values(Mode::Immediate, Mode::Deferred),
                         [](const auto& info) {
                           return info.param == Mode::Immediate ? "InsideTheCall" : "Deferred";
                         });

TEST_P(ClientTransfer, ReadIsCutIntoBlocksOfAtMostTheMaximum) {
  const std::vector<u8> data = Pattern(300000);
  Use(data);
  const i64 p = 1000;
  // 196609 is 3 * 65536 + 1, which gives three full blocks and a last one of a single byte.
  // Starting at 1000 it ends at 197609, well inside the 300000 stored bytes, so no block comes
  // back short.
  std::vector<u8> buf(196609, 0);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, p, 196609, buf.data()), 1);
  if (Deferred()) {
    EXPECT_TRUE(instance.done.empty());
  }
  Finish();

  ASSERT_EQ(storage->blocks.size(), 4u);
  const struct {
    u64 handle;
    i64 pos;
    u32 len;
  } want[] = {{kCallerHandle, p, 65536},
              {kTargetHandle, p + 65536, 65536},
              {kTargetHandle, p + 131072, 65536},
              {kTargetHandle, p + 196608, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(storage->blocks[i].write);
    EXPECT_EQ(storage->blocks[i].handle, want[i].handle) << i;
    EXPECT_EQ(storage->blocks[i].pos, want[i].pos) << i;
    EXPECT_EQ(storage->blocks[i].len, want[i].len) << i;
  }
  // Four blocks, but one completion carrying the total length. The instance's status is left alone
  // on success.
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].op, "read");
  EXPECT_EQ(instance.done[0].succeed, 1);
  EXPECT_EQ(instance.done[0].len, 196609u);
  EXPECT_EQ(instance.statusSets, 0);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + p, buf.size()));
}

TEST_P(ClientTransfer, ReadOfAtMostTheMaximumIsOneBlock) {
  // The last two lengths sit just below and exactly at the maximum; a transfer that fills one
  // block must not be followed by an empty second one.
  for (u32 len : {1u, 4096u, 65535u, 65536u}) {
    Use(Pattern(70000));
    std::vector<u8> buf(len);
    EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, len, buf.data()), 1);
    Finish();
    ASSERT_EQ(storage->blocks.size(), 1u) << len;
    EXPECT_EQ(storage->blocks[0].len, len);
    ASSERT_EQ(instance.done.size(), 1u);
    EXPECT_EQ(instance.done[0].len, len);
    // The instance outlives each round, so its record is emptied, and the request is released
    // before the next Use replaces it. Setting req to null after the last round keeps TearDown
    // from releasing it again.
    instance.done.clear();
    EXPECT_EQ(req->Release(), 0u);
    req = nullptr;
  }
}

TEST_P(ClientTransfer, ShortBlockEndsTheTransferWithTheBytesDone) {
  const std::vector<u8> data = Pattern(100000);
  Use(data);
  std::vector<u8> buf(196609, 0);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 196609, buf.data()), 1);
  Finish();
  // The first block brings 65536 bytes and the second 34464, less than it asked for. That is taken
  // as the end of the data: the other two blocks are not issued, and the transfer succeeds with
  // 65536 + 34464 = 100000 bytes.
  ASSERT_EQ(storage->blocks.size(), 2u);
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].succeed, 1);
  EXPECT_EQ(instance.done[0].len, 100000u);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), data.size()));
}

TEST_P(ClientTransfer, FailedSecondBlockReportsNothingDoneAndTheRequestStatus) {
  Use(Pattern(300000));
  // Block indexes count from 0, so this fails the second one. The read still returns 1, since it
  // did start; the failure comes through the completion. Its length is 0 although the first 65536
  // bytes had arrived, and the status set on the request is handed to the instance.
  storage->failBlock = 1;
  req->SetStatus(3);
  std::vector<u8> buf(3 * 65536);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 3 * 65536, buf.data()), 1);
  Finish();
  EXPECT_EQ(storage->blocks.size(), 2u);
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].succeed, 0);
  EXPECT_EQ(instance.done[0].len, 0u);
  EXPECT_EQ(instance.statusSets, 1);
  EXPECT_EQ(instance.status, 3u);
}

TEST_P(ClientTransfer, HeaderAndDataReadSplitsHeaderFromData) {
  const std::vector<u8> data = Pattern(700);
  Use(data);
  // In this state one read fills two buffers: the first 512 bytes go to the caller's buffer and
  // the rest to the request's task input buffer, here 700 - 512 = 188 bytes. The task buffer must
  // exist before the read starts. It is zeroed so that a zero at index 188 shows the copy stopped
  // there.
  req->State = CFS_ReadHeaderData1IO;
  req->AllocTaskInputBuffer(FInstance::kOneIOInputSize);
  std::memset(req->TaskInputBuffer, 0, 512);
  std::vector<u8> header(512, 0);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 700, header.data()), 1);
  Finish();
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].succeed, 1);
  EXPECT_EQ(instance.done[0].len, 700u);
  EXPECT_EQ(0, std::memcmp(header.data(), data.data(), 512));
  EXPECT_EQ(0, std::memcmp(req->TaskInputBuffer, data.data() + 512, 188));
  EXPECT_EQ(req->TaskInputBuffer[188], 0);
}

TEST_P(ClientTransfer, ShortHeaderAndDataReadCopiesNothing) {
  Use(Pattern(300));
  req->State = CFS_ReadHeaderData1IO;
  req->AllocTaskInputBuffer(FInstance::kOneIOInputSize);
  // The two buffers get different fill values, so an untouched buffer can be recognised. The 300
  // bytes read do not even cover the header, and neither buffer changes, yet the read counts as a
  // success. The reported length is the sign that the data was not delivered.
  std::memset(req->TaskInputBuffer, 0xAB, 512);
  std::vector<u8> header(512, 0xCD);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 700, header.data()), 1);
  Finish();
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].succeed, 1);
  EXPECT_EQ(instance.done[0].len, 300u);
  EXPECT_EQ(header, std::vector<u8>(512, 0xCD));
  EXPECT_EQ(req->TaskInputBuffer[0], 0xAB);
}

TEST_P(ClientTransfer, BlockBeyondTheTransferIsLoggedAndEndsAsFailed) {
  TestLog log;
  ASSERT_TRUE(log.open());
  Use(Pattern(700));
  // Makes the first block report 701 bytes for a transfer of 700. The buffer has exactly 700, so
  // accepting that count would run past its end; the 0x11 fill shows that nothing was copied.
  storage->oversizeBlock = 0;
  std::vector<u8> buf(700, 0x11);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 700, buf.data()), 1);
  Finish();
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].succeed, 0);
  EXPECT_EQ(instance.done[0].len, 0u);
  EXPECT_EQ(buf, std::vector<u8>(700, 0x11));
  const std::vector<std::string> want = {
      MsgHead(1803, "LOGFS", "Error") +
      "HandleReadFileBlockDone: Read out of buffer size (IODone=0 "
      "IOLen=701 TotalLen=700)"};
  EXPECT_EQ(log.Messages(), want);
}

TEST_P(ClientTransfer, ZeroLengthReadIsLoggedAndCompletesEmpty) {
  TestLog log;
  ASSERT_TRUE(log.open());
  Use(Pattern(100));
  u8 byte = 0;
  // A length of zero is logged as an error but not refused: one empty block is issued and the
  // transfer completes as a success with length 0.
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 5, 0, &byte), 1);
  Finish();
  ASSERT_EQ(storage->blocks.size(), 1u);
  EXPECT_EQ(storage->blocks[0].len, 0u);
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].succeed, 1);
  EXPECT_EQ(instance.done[0].len, 0u);
  const std::vector<std::string> want = {MsgHead(1801, "LOGFS", "Error") +
                                         "FileSystemClient::ReadFile Read 0 bytes (Request=" +
                                         Pointer(req) + " BlockPos=5 BlockLen=0 BlockTotalLen=0)"};
  EXPECT_EQ(log.Messages(), want);
}

TEST_P(ClientTransfer, BlockThatIsNotIssued) {
  // The first block: nothing started, no completion.
  Use(Pattern(300000));
  // When the first block is refused, the return value 0 is the only report, and a caller waiting
  // for a completion would wait forever. The Release() below returns 0, so the refused read kept
  // no reference.
  storage->refuseBlock = 0;
  std::vector<u8> buf(200000);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 200000, buf.data()), 0);
  Finish();
  EXPECT_TRUE(instance.done.empty());
  EXPECT_EQ(req->Release(), 0u);

  // A later block: the transfer ends as failed instead of never.
  Use(Pattern(300000));
  // Once a block has been issued the return value stays 1, even when the completions run inside
  // the call and the transfer has already failed by then. The caller must take the outcome from
  // the completion.
  storage->refuseBlock = 1;
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 200000, buf.data()), 1);
  Finish();
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].succeed, 0);
  EXPECT_EQ(instance.done[0].len, 0u);
}

TEST_P(ClientTransfer, ZeroMaximumIsRefused) {
  Use(Pattern(1000), 0);
  EXPECT_EQ(storage->readMaxBufferSize, 0u);
  // A pair with a zero in it is rejected whole: the valid 4096 is not stored either. A zero
  // maximum could never move a transfer forward, so reads and writes return 0 without issuing a
  // block.
  EXPECT_EQ(storage->SetMaxBufferSize(4096, 0), 0);
  EXPECT_EQ(storage->SetMaxBufferSize(0, 4096), 0);
  EXPECT_EQ(storage->readMaxBufferSize, 0u);
  EXPECT_EQ(storage->writeMaxBufferSize, 0u);
  std::vector<u8> buf(100);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 100, buf.data()), 0);
  EXPECT_EQ(storage->WriteFile(req, kCallerHandle, 0, 100, buf.data()), 0);
  EXPECT_TRUE(storage->blocks.empty());
  EXPECT_TRUE(instance.done.empty());
  EXPECT_EQ(storage->SetMaxBufferSize(4096, 512), 1);
  EXPECT_EQ(storage->readMaxBufferSize, 4096u);
  EXPECT_EQ(storage->writeMaxBufferSize, 512u);
}

TEST_P(ClientTransfer, ReadWithoutInstanceIsNotStarted) {
  Use(Pattern(1000));
  // The completion is delivered to the instance. Without one there is nobody to report to, so the
  // read is turned down before its first block.
  req->finst = nullptr;
  std::vector<u8> buf(100);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 0, 100, buf.data()), 0);
  EXPECT_TRUE(storage->blocks.empty());
}

TEST_P(ClientTransfer, WriteIsCutIntoBlocks) {
  Use(std::vector<u8>(10, 0));
  const std::vector<u8> data = Pattern(150000);
  // 150000 bytes are cut into 65536, 65536 and 18928. Writing from position 10, right behind the
  // ten bytes already there, makes the storage grow to 150010.
  EXPECT_EQ(storage->WriteFile(req, kCallerHandle, 10, 150000, data.data()), 1);
  Finish();
  ASSERT_EQ(storage->blocks.size(), 3u);
  EXPECT_TRUE(storage->blocks[0].write);
  EXPECT_EQ(storage->blocks[0].handle, kCallerHandle);
  EXPECT_EQ(storage->blocks[1].handle, kTargetHandle);
  EXPECT_EQ(storage->blocks[1].pos, 10 + 65536);
  EXPECT_EQ(storage->blocks[2].pos, 10 + 131072);
  EXPECT_EQ(storage->blocks[2].len, 150000u - 131072u);
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].op, "write");
  EXPECT_EQ(instance.done[0].succeed, 1);
  EXPECT_EQ(instance.done[0].len, 150000u);
  ASSERT_EQ(storage->bytes.size(), 150010u);
  EXPECT_EQ(0, std::memcmp(storage->bytes.data() + 10, data.data(), data.size()));
}

TEST_P(ClientTransfer, FailedWriteBlockReportsNothingDoneAndTheRequestStatus) {
  Use({});
  // The third and last block fails. The completion reports length 0 although two blocks went
  // through before it, so 0 does not mean that the storage is unchanged.
  storage->failBlock = 2;
  req->SetStatus(3);
  const std::vector<u8> data = Pattern(150000);
  EXPECT_EQ(storage->WriteFile(req, kCallerHandle, 0, 150000, data.data()), 1);
  Finish();
  EXPECT_EQ(storage->blocks.size(), 3u);
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].op, "write");
  EXPECT_EQ(instance.done[0].succeed, 0);
  EXPECT_EQ(instance.done[0].len, 0u);
  EXPECT_EQ(instance.status, 3u);
}

TEST_P(ClientTransfer, ParkedWriteClusterRequestIsReleasedWithTheEndpoint) {
  Use({});
  storage->writeClusterEnabled = 0;
  EXPECT_EQ(storage->IsWriteClusterEnable(req), 0);
  // The parked request carries a second reference, held by the wait list. Enabling write clusters
  // leaves it on the list; the reference is given back when the storage is destroyed, and the
  // fixture's own one remains for TearDown.
  EXPECT_EQ(req->RefCount, 2u);
  ASSERT_EQ(storage->writeClusterWaitList.size(), 1u);
  storage->WriteClusterEnable();
  EXPECT_EQ(storage->writeClusterWaitList.size(), 1u);
  storage.reset();
  EXPECT_EQ(req->RefCount, 1u);
}

TEST_P(ClientTransfer, WriteClusterEnabledLeavesTheRequestAlone) {
  Use({});
  EXPECT_EQ(storage->IsWriteClusterEnable(req), 1);
  EXPECT_EQ(req->RefCount, 1u);
  EXPECT_TRUE(storage->writeClusterWaitList.empty());
}

TEST_P(ClientTransfer, StorageOverAFile) {
  TestDir dir;
  const std::vector<u8> data = Pattern(100000);
  TestDir::WriteFile(dir.file("container"), std::string(data.begin(), data.end()));
  // Opens the storage over a file on disk, so Use, which takes bytes in memory, cannot set this
  // test up. The read from 10 ends exactly at the file's last byte.
  storage = std::make_unique<TestStorage>(dir.file("container"), GetParam());
  ASSERT_TRUE(storage->ok());
  req = new RevertRequest(storage.get(), nullptr, nullptr, 0);
  req->finst = &instance;
  std::vector<u8> buf(99990);
  EXPECT_EQ(storage->ReadFile(req, kCallerHandle, 10, 99990, buf.data()), 1);
  Finish();
  ASSERT_EQ(instance.done.size(), 1u);
  EXPECT_EQ(instance.done[0].len, 99990u);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 10, buf.size()));
  const std::vector<u8> patch = {1, 2, 3};
  // Overwrites the last byte, at 99999, and adds two more, so the size becomes 100002. Asking for
  // ten bytes from there returns just the three that exist.
  EXPECT_EQ(storage->WriteFile(req, kCallerHandle, 99999, 3, patch.data()), 1);
  Finish();
  EXPECT_EQ(storage->Size(), 100002);
  EXPECT_EQ(storage->Read(99999, 10), patch);
}

TEST(ClientEndpoint, StorageQueriesAreNotIssuedByTheBase) {
  TestStorage storage;
  RevertRequest* req = new RevertRequest(&storage, nullptr, nullptr, 0);
  // Here 0 means the query was not issued, as with a read that does not start. The final Release()
  // returning 0 shows that none of these calls kept a reference.
  EXPECT_EQ(storage.GetFileTimes(req), 0);
  EXPECT_EQ(storage.SetFileTimes(req, 1), 0);
  EXPECT_EQ(storage.GetRestoreAccessTimeAttrib(req), 0);
  EXPECT_EQ(storage.NVBIsCompress(req), 0);
  EXPECT_EQ(storage.IsShareStateAllowDVIP(req), 0);
  EXPECT_EQ(storage.SetAllocationSize(req, 1), 0);
  EXPECT_EQ(storage.GetFileAttributes(req), 0);
  EXPECT_EQ(storage.QueryFileInfo(req), 0);
  EXPECT_EQ(storage.OpenSizeCacheDBFile(req, nullptr, 0), 0);
  EXPECT_EQ(req->Release(), 0u);
}

// A transfer of many blocks that complete inside their calls runs in a loop:
// it fits a small stack that one frame per block would overflow.
void LongTransfer(bool* ok) {
  constexpr u32 kBlocks = 200000;
  // A maximum of one byte turns 200000 bytes into 200000 blocks. On the 256 KiB stack that leaves
  // little more than one byte per block, so any nesting per block would overflow it.
  TestStorage storage(Pattern(kBlocks), Mode::Immediate, 1);
  RecordingInstance instance{nullptr, kTargetHandle};
  RevertRequest* req = new RevertRequest(&storage, nullptr, nullptr, 0);
  req->finst = &instance;
  std::vector<u8> buf(kBlocks);
  const int issued = storage.ReadFile(req, kCallerHandle, 0, kBlocks, buf.data());
  *ok = issued == 1 && storage.blocks.size() == kBlocks && instance.done.size() == 1 &&
        instance.done[0].succeed == 1 && instance.done[0].len == kBlocks && buf == storage.bytes;
  // Drops the last reference while the storage and the instance, both locals here, are still
  // alive.
  req->Release();
}

TEST(ClientEndpoint, LongTransferDoesNotNestOneFramePerBlock) {
  // Starts as false, so the test passes only if LongTransfer ran to the end and found every
  // condition met.
  bool ok = false;
  ASSERT_TRUE(RunOnSmallStack(256 * 1024, [&] { LongTransfer(&ok); }));
  EXPECT_TRUE(ok);
}

}  // namespace
