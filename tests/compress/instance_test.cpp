/*
 * Drives CompressFileInstance against a recording client and a stub server, then reads the results
 * from its public fields, the shared CompressFile and global counters. Tests that need file state
 * attach a stack CompressFile through m_pFile and set the pointer back to null before the instance
 * is destroyed. The open and read tests use an instance that records completions, with heap
 * requests that they release by hand. The counters, the system clock and the file map are
 * process-wide, so what one test leaves there is visible to later ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Utils/Counters.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "FileSystem/FileSystemServer.h"
#include "SysUtils/SysClock.h"
#include "tests/compress/fakes/RecordingClient.h"
#include "tests/support/StubInstance.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"

namespace {

// An instance that records the completions the base operations deliver.
class ProbeInstance : public CompressFileInstance {
 public:
  explicit ProbeInstance(const FileRequest* req) : CompressFileInstance(req) {}
  // Overriding the completion stops the chain here: the result is recorded and no follow-up step
  // of the real class runs, so a test sees one operation in isolation.
  int HandleOpenFileDone(FileRequest*, int succeed, const Handle128& handle, i64 size) override {
    ++openDone;
    lastSucceed = succeed;
    lastHandle = handle;
    lastSize = size;
    return 1;
  }
  int HandleReadFileDone(FileRequest*, int succeed, u32 len) override {
    ++readDone;
    lastSucceed = succeed;
    lastLen = len;
    return 1;
  }
  int openDone = 0;
  int readDone = 0;
  // The start values differ from what a failed completion delivers (succeed 0, size 0, a default
  // handle). A test that finds those values therefore knows the completion wrote them.
  int lastSucceed = -1;
  u32 lastLen = 0;
  i64 lastSize = -2;
  Handle128 lastHandle{7, 7};
};

// An instance of the bare base class: every banner operation is left as is.
using BareInstance = StubInstance;

FileHeaderStruct ContainerHeader(u32 blockSize) {
  FileHeaderStruct h;
  h.SetCompressMark(FileHeaderStruct::kCompressMark);
  h.SetFileBlockSize(blockSize);
  h.SetBlockLength(0xFFFF);
  h.SetFileClosed(1);
  h.SetFileSize(1000000);
  return h;
}

// GoogleTest builds a new fixture for each test, so the client's recorded opens and reads start
// out empty. Process-wide state is not reset by this.
struct Fixture : ::testing::Test {
  RecordingClient client;
  TestServer server;
};

}  // namespace

// Absolute values are compared, so the test needs the live counts to start at zero and no earlier
// test in the process to have pushed the marks above 2 and 1.
TEST_F(Fixture, CountersReturnToZeroWhileMarksOnlyRise) {
  TestRequest cifs(&client, &server, "/a", 1);
  TestRequest nfs(&client, &server, "/b", 2);
  // The last argument is the protocol: 1 is counted as CIFS and 2 as NFS, while 3 is in neither.
  // That is why the four instances below give 2 + 1 protocol counts but a total of 4.
  TestRequest other(&client, &server, "/c", 3);
  {
    auto* a = new CompressFileInstance(&cifs);
    auto* b = new CompressFileInstance(&cifs);
    auto* c = new CompressFileInstance(&nfs);
    auto* d = new CompressFileInstance(&other);
    EXPECT_EQ(gCounters.CompressFICount, 4u);
    EXPECT_EQ(gCounters.CifsFICount, 2u);
    EXPECT_EQ(gCounters.CifsFIMaxCount, 2u);
    EXPECT_EQ(gCounters.NfsFICount, 1u);
    EXPECT_EQ(gCounters.NfsFIMaxCount, 1u);
    // d moves to the transparent count as an attach to the transparent file does.
    d->DecCompressFI();
    d->IncTransparentFI();
    // The type has to change together with the two counts, so that deleting d lowers the
    // transparent count and not the compressed one a second time.
    d->FIType = FI_Type_Transparent;
    EXPECT_EQ(gCounters.CompressFICount, 3u);
    EXPECT_EQ(gCounters.TransparentFICount, 1u);
    delete a;
    delete d;
    EXPECT_EQ(gCounters.TransparentFICount, 0u);
    // Another CIFS instance does not pass the mark of 2 reached before.
    auto* e = new CompressFileInstance(&cifs);
    // With a deleted, b is the one CIFS instance left, so e takes the count from 1 back to 2,
    // which equals the mark and does not raise it.
    EXPECT_EQ(gCounters.CifsFIMaxCount, 2u);
    delete b;
    delete c;
    delete e;
  }
  EXPECT_EQ(gCounters.CompressFICount, 0u);
  EXPECT_EQ(gCounters.TransparentFICount, 0u);
  EXPECT_EQ(gCounters.CifsFICount, 0u);
  EXPECT_EQ(gCounters.NfsFICount, 0u);
  EXPECT_EQ(gCounters.CifsFIMaxCount, 2u);
  EXPECT_EQ(gCounters.NfsFIMaxCount, 1u);
}

TEST_F(Fixture, ConstructorDefaults) {
  TestRequest req(&client, &server, "/a", 2);
  CompressFileInstance inst(&req);
  EXPECT_EQ(inst.m_ProtocolType, 2);
  EXPECT_EQ(inst.FIType, FI_Type_Compressed);
  EXPECT_TRUE(inst.DVInPlaceIsFirstIO);
  EXPECT_EQ(inst.m_pFile, nullptr);
  EXPECT_EQ(inst.m_pHeader, nullptr);
  EXPECT_EQ(inst.InternalIO, 0);
  EXPECT_FALSE(inst.LimitExceeded(&req));
  EXPECT_FALSE(inst.IsLastFileInstance());
  EXPECT_FALSE(inst.IsIndexLoadInProgress());
}

TEST_F(Fixture, DisableSplitAddsFlagFour) {
  TestRequest req(&client, &server, "/a");
  CompressFileInstance inst(&req);
  inst.m_SplitFlags = CompressFileInstance::kSplitMode;
  inst.SplitFileInstanceDisableSplit();
  // kSplitMode is 1, so adding flag 4 gives 5. The split mode bit must survive, as both queries
  // below are expected to be true.
  EXPECT_EQ(inst.m_SplitFlags, 5);
  EXPECT_TRUE(inst.IsSplitDisabled());
  EXPECT_TRUE(inst.IsSplitMode());
}

TEST_F(Fixture, TimeSettersOfACompressedInstanceReachTheFile) {
  TestRequest req(&client, &server, "/a");
  const FileHeaderStruct h = ContainerHeader(32768);
  CompressFile file(&h, 0);
  CompressFileInstance inst(&req);
  // The instance does not own this stack object. The pointer is cleared at the end of the test so
  // that the instance's destructor does not work on it.
  inst.m_pFile = &file;

  inst.SetFileCreatedTime(11);
  inst.SetFileChangeTime(12);
  inst.SetFileAccessTime(13);
  inst.SetFileModifiedTime(100, true);
  EXPECT_EQ(file.FileCreatedTime, 11);
  EXPECT_EQ(file.FileChangeTime, 12);
  EXPECT_EQ(file.FileAccessTime, 13);
  EXPECT_EQ(file.FileModifiedTime, 100);
  EXPECT_EQ(inst.GetFileCreatedTime(), 11);
  EXPECT_EQ(inst.GetFileChangeTime(), 12);

  // keep: the same time changes nothing; a new one saves the previous one;
  // the saved one moves the time and leaves the saved value.
  inst.SetFileModifiedTime(100, true);
  // The first call replaced a time of 0, so 0 was saved. Had the repeated call with 100 saved
  // again, this would read 100.
  EXPECT_EQ(inst.GetSavedFileMTime(), 0);
  inst.SetFileModifiedTime(200, true);
  EXPECT_EQ(inst.GetSavedFileMTime(), 100);
  // 100 equals the saved value, so the time goes back from 200 to 100 and 200 is not saved.
  inst.SetFileModifiedTime(100, true);
  EXPECT_EQ(file.FileModifiedTime, 100);
  EXPECT_EQ(inst.GetSavedFileMTime(), 100);
  // Without keep the time still becomes 300, but the 100 it replaces is not recorded as a new
  // saved value.
  inst.SetFileModifiedTime(300, false);
  EXPECT_EQ(inst.GetSavedFileMTime(), 100);

  inst.SetNewAttribModifiedTime(0);
  EXPECT_EQ(inst.GetNewAttribModifiedTime(), 0);
  inst.SetNewAttribModifiedTime(5);
  EXPECT_EQ(inst.GetNewAttribModifiedTime(), 5);

  inst.SetStorageModifiedTime(40);
  // Repeating the same value must not shift it into the last modified time: that stays 0 here, and
  // becomes 40 once 41 arrives.
  inst.SetStorageModifiedTime(40);
  EXPECT_EQ(inst.GetStorageModifiedTime(), 40);
  EXPECT_EQ(inst.GetStorageLastModifiedTime(), 0);
  inst.SetStorageModifiedTime(41);
  EXPECT_EQ(inst.GetStorageLastModifiedTime(), 40);

  // Without argument: always moves the current value, then CurrentFileTime +
  // the file's open stamp.
  inst.SetFileOpenTimeStamp(1);
  EXPECT_EQ(inst.GetFileOpenTimeStamp(), 1);
  // The first non-zero stamp wins, so 9 is ignored and the sums below use 1.
  inst.SetFileOpenTimeStamp(9);
  EXPECT_EQ(inst.GetFileOpenTimeStamp(), 1);
  // The clock's CurrentFileTime is expected to be 0 here, so the new value is 0 + 1 = 1 and the
  // previous 41 moves to the last modified time. The second call computes 1 again and still shifts
  // it, unlike the setter that takes an argument.
  inst.SetStorageModifiedTime();
  EXPECT_EQ(inst.GetStorageLastModifiedTime(), 41);
  EXPECT_EQ(inst.GetStorageModifiedTime(), 1);
  inst.SetStorageModifiedTime();
  EXPECT_EQ(inst.GetStorageLastModifiedTime(), 1);

  inst.SetExcelBugModifiedTime(77, 0x0A000001);
  EXPECT_EQ(inst.GetExcelBugModifiedTime(), 77);
  EXPECT_EQ(file.ExcelBugClientIP, 0x0A000001u);

  file.m_FileSize = 4096;
  // Takes a snapshot of the file's current size and modified time and returns that time. The 300
  // comes from the call without keep above.
  EXPECT_EQ(inst.SetLastAttrib(), 300);
  EXPECT_EQ(inst.GetLastFileSize(), 4096);
  EXPECT_EQ(inst.GetLastFileMTime(), 300);
  EXPECT_EQ(inst.GetLastAttribModifiedTime(), 300);
  inst.m_pFile = nullptr;
}

TEST_F(Fixture, TimeSettersOfATransparentInstanceKeepTheirCopy) {
  TestRequest req(&client, &server, "/a");
  const FileHeaderStruct h = ContainerHeader(32768);
  CompressFile file(&h, 0);
  CompressFileInstance inst(&req);
  inst.m_pFile = &file;
  // The counts are moved by hand along with the type, so the destructor finds them balanced.
  inst.DecCompressFI();
  inst.IncTransparentFI();
  inst.FIType = FI_Type_Transparent;
  file.FileCreatedTime = 3;

  inst.SetFileCreatedTime(11);
  inst.SetFileChangeTime(12);
  inst.SetFileAccessTime(13);
  inst.SetFileModifiedTime(14, true);
  // The file's times must stay untouched, since the instance keeps its own copies. Reading back
  // gives those copies except for the created time, which still comes from the file.
  EXPECT_EQ(file.FileCreatedTime, 3);
  EXPECT_EQ(file.FileChangeTime, 0);
  EXPECT_EQ(file.FileAccessTime, 0);
  EXPECT_EQ(file.FileModifiedTime, 0);
  EXPECT_EQ(inst.m_FileCreatedTime, 11);
  EXPECT_EQ(inst.GetFileCreatedTime(), 3);  // still the file's
  EXPECT_EQ(inst.GetFileChangeTime(), 12);
  EXPECT_EQ(inst.GetFileAccessTime(), 13);
  EXPECT_EQ(inst.GetFileModifiedTime(), 14);

  // The open stamp is the instance's own: set once, 0 leaves it 0.
  inst.SetFileOpenTimeStamp(0);
  EXPECT_EQ(inst.OpenAccessTimeStamp, 0);
  gSystemClock.CurrentFileTime = 5;
  // The stamp is stored relative to the clock: 20 - 5 = 15. The earlier call with 0 left the field
  // at 0, so this one still counts as the first; the call with 30 finds 15 and changes nothing.
  inst.SetFileOpenTimeStamp(20);
  EXPECT_EQ(inst.OpenAccessTimeStamp, 15);
  inst.SetFileOpenTimeStamp(30);
  EXPECT_EQ(inst.OpenAccessTimeStamp, 15);
  EXPECT_EQ(file.OpenTimeStamp, 0);
  // This setter stores the value as given, with no clock subtracted, and overwrites a stamp that
  // is already set.
  inst.SetFileInstanceOpenTimeStamp(30);
  EXPECT_EQ(inst.OpenAccessTimeStamp, 30);
  // The clock is global, and the test of the compressed instance relies on a file time of 0.
  gSystemClock.CurrentFileTime = 0;
  inst.m_pFile = nullptr;
}

TEST_F(Fixture, BlockCountsAndCompressionRatio) {
  TestRequest req(&client, &server, "/a");
  const FileHeaderStruct h = ContainerHeader(32768);
  CompressFile file(&h, 0);
  CompressFileInstance inst(&req);
  inst.m_pFile = &file;
  file.BlockCount = 10;
  file.FreeBlockList.Insert(3);
  file.FreeBlockList.Insert(7);

  struct Case {
    i64 plainSize;
    double ratio;
  };
  // The ratio is the percentage of the plain size held in blocks that are not free, with the
  // fraction dropped. Ten blocks less two free ones hold 8 * 32768 = 262144 bytes: 26.2 percent of
  // 1000000 gives 26, and exactly 80 percent of 327680 gives 80. A size of zero or below yields 0,
  // which avoids a division by zero.
  const Case cases[] = {{1000000, 26}, {327680, 80}, {0, 0}, {-1, 0}};
  for (const Case& c : cases) {
    file.m_FileSize = c.plainSize;
    EXPECT_EQ(inst.GetCompressionRatio(), c.ratio) << c.plainSize;
  }
  EXPECT_EQ(inst.GetUsedBlocksCount(), 10u);
  EXPECT_EQ(inst.GetFreeBlocksCount(), 2u);
  // Unlike the ratio, the used size includes the free blocks: 10 * 32768 = 327680.
  EXPECT_EQ(inst.GetUsedFileSize(), 327680);
  EXPECT_EQ(inst.GetPendingBuffersSize(), 0u);
  EXPECT_EQ(inst.GetPartBlocksCount(), 0u);
  EXPECT_EQ(inst.GetUnusedSpace(), 0u);
  inst.m_pFile = nullptr;
}

TEST_F(Fixture, SetReadOnlyTwiceLowersWriteCountOnce) {
  TestRequest req(&client, &server, "/a");
  const FileHeaderStruct h = ContainerHeader(32768);
  CompressFile file(&h, 0);
  CompressFileInstance inst(&req);
  inst.m_pFile = &file;
  file.OpenCountWrite = 2;
  // The first call gives up this instance's share of the write count, 2 to 1. The second must see
  // that the instance is already read-only, or it would take away the share of another writer.
  inst.SetReadOnly();
  inst.SetReadOnly();
  EXPECT_EQ(file.OpenCountWrite, 1u);
  EXPECT_TRUE(inst.ReadOnlyOpen());
  inst.m_pFile = nullptr;
}

TEST_F(Fixture, PrintFileCountersWithNoFileOpen) {
  ::testing::internal::CaptureStdout();
  CompressFileInstance::PrintFileCounters();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "FileInfo:\n\tBlockCount=0 FreeBlockCount=0 PartialBlockCount=0 IndexBlockCount=0 "
            "NotIndexedFreeBlockCount=0\n");
}

TEST_F(Fixture, PrintFileCountersAddsEveryEntry) {
  const FileHeaderStruct h = ContainerHeader(32768);
  CompressFile file(&h, 0);
  file.BlockCount = 7;
  file.FreeBlockList.Insert(1);
  FileIDType id{};
  CompressFileInstance::FileIDMap1.insert({id, &file});
  // Changing one byte gives a second key, so the same file is entered twice and its numbers are
  // added twice: 7 + 7 blocks and 1 + 1 free blocks.
  id.bytes[0] = 1;
  CompressFileInstance::FileIDMap1.insert({id, &file});
  ::testing::internal::CaptureStdout();
  CompressFileInstance::PrintFileCounters();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "FileInfo:\n\tBlockCount=14 FreeBlockCount=2 PartialBlockCount=0 IndexBlockCount=0 "
            "NotIndexedFreeBlockCount=0\n");
  // The map is static and holds pointers to the stack file, so it must be emptied before that file
  // goes out of scope.
  CompressFileInstance::FileIDMap1.clear();
}

TEST(FInstanceBanner, BaseOperationEndsWithAFailureCode) {
  BareInstance inst;
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
  EXPECT_EXIT(inst.GetFileCreatedTime(), ::testing::ExitedWithCode(FInstance::kBannerExitCode), "");
  EXPECT_NE(FInstance::kBannerExitCode, 0);
}

TEST_F(Fixture, OpenFileCopiesTheNameAndStartsTheClientOpen) {
  auto* req = new TestRequest(&client, &server, "/in/x");
  ProbeInstance inst(req);
  EXPECT_EQ(inst.OpenFile(req), 1);
  EXPECT_EQ(client.opens, 1);
  // The client merely records the open, so no completion has arrived and the instance stays in its
  // pending state, as the checks below show.
  EXPECT_EQ(inst.openDone, 0);
  ASSERT_NE(inst.m_pFileName, nullptr);
  EXPECT_EQ(inst.m_FileNameLen, 5);
  // Seven bytes are compared: the five of the name and two zero bytes that end it, which
  // m_FileNameLen does not count.
  EXPECT_EQ(std::memcmp(inst.m_pFileName, "/in/x\0\0", 7), 0);
  EXPECT_EQ(inst.OpenRequest, req);
  EXPECT_EQ(req->RefCount, 2u);
  EXPECT_EQ(req->State, CFS_Open);
  EXPECT_TRUE(inst.m_OpenInProcess);
  EXPECT_EQ(inst.InternalIO, 1);
  // Two references are outstanding, the one from creation and the one OpenFile took for the
  // pending open. The probe's completion gives none back, so both are dropped here.
  req->Release();
  req->Release();
}

TEST_F(Fixture, OpenFileOnAClosedConnectionFailsAtOnce) {
  auto* req = new TestRequest(&client, &server, "");
  req->SetClosed(true);
  ProbeInstance inst(req);
  // The return value is 1 just as for a started open, so the failure shows in the completion,
  // which is delivered before OpenFile returns.
  EXPECT_EQ(inst.OpenFile(req), 1);
  EXPECT_EQ(client.opens, 0);
  EXPECT_EQ(inst.openDone, 1);
  EXPECT_EQ(inst.lastSucceed, 0);
  EXPECT_EQ(inst.lastHandle, Handle128{});
  EXPECT_EQ(inst.lastSize, 0);
  EXPECT_EQ(inst.m_pFileName, nullptr);  // empty name: nothing copied
  EXPECT_EQ(inst.m_FileNameLen, 0);
  req->Release();
  req->Release();
}

TEST_F(Fixture, ReadHeaderBufferIsZeroFilledAndReused) {
  auto* req = new TestRequest(&client, &server, "/in/x");
  ProbeInstance inst(req);
  req->finst = &inst;
  gSystemClock.m_CurrentMsec = 1234;
  // The client starts nothing: the read completes at once as failed.
  EXPECT_EQ(inst.ReadHeader(req), 1);
  ASSERT_EQ(client.reads.size(), 1u);
  EXPECT_EQ(client.reads[0].pos, 0);
  EXPECT_EQ(client.reads[0].len, 512u);
  EXPECT_EQ(req->RHTimeStamp, 1234u);
  EXPECT_EQ(inst.readDone, 1);
  EXPECT_EQ(inst.lastSucceed, 0);
  ASSERT_NE(inst.m_pHeader, nullptr);
  // The read failed without delivering data, so zeros throughout show that the buffer was cleared
  // and does not expose old memory.
  for (u32 i = 0; i < FInstance::kHeaderSize; ++i) ASSERT_EQ(inst.m_pHeader[i], 0) << i;
  u8* first = inst.m_pHeader;
  // A second read must keep the buffer it finds; allocating again would lose the first one.
  inst.ReadHeader(req);
  EXPECT_EQ(inst.m_pHeader, first);
  inst.ReleaseFileHeader();
  EXPECT_EQ(inst.m_pHeader, nullptr);
  // Releasing with no buffer held is allowed and leaves the pointer null.
  inst.ReleaseFileHeader();
  req->Release();
}

TEST_F(Fixture, ReadHeaderIssuesNoReadWhenSwapIsDetected) {
  auto* req = new TestRequest(&client, &server, "/in/x");
  ProbeInstance inst(req);
  const FileHeaderStruct h = ContainerHeader(32768);
  CompressFile file(&h, 0);
  // This flag on the attached file makes ReadHeader complete as failed, with length 0, before the
  // client is asked for anything.
  file.SwapDetected = 1;
  inst.m_pFile = &file;
  EXPECT_EQ(inst.ReadHeader(req), 1);
  EXPECT_TRUE(client.reads.empty());
  EXPECT_EQ(inst.readDone, 1);
  EXPECT_EQ(inst.lastSucceed, 0);
  EXPECT_EQ(inst.lastLen, 0u);
  inst.m_pFile = nullptr;
  inst.ReleaseFileHeader();
  req->Release();
}

TEST_F(Fixture, ReadHeaderDataOneIOLengthByProtocol) {
  struct Case {
    int protocol;
    i64 fileSize;
    u32 expected;
  };
  // The same 1024 bytes are requested as 1024 under protocol 1 but as 32768 under protocol 2. The
  // file size still matters under protocol 2, where 600 stays 600.
  const Case cases[] = {{1, 1024, 1024}, {2, 1024, 32768}, {2, 600, 600}};
  for (const Case& c : cases) {
    // The client is shared by the loop's cases, so its record is cleared to let the check for
    // exactly one read hold each time.
    client.reads.clear();
    auto* req = new TestRequest(&client, &server, "/in/x", c.protocol);
    ProbeInstance inst(req);
    req->finst = &inst;
    inst.FileSize = c.fileSize;
    req->State = CFS_ReadHeaderData1IO;
    inst.ReadHeaderDataOneIO(req);
    ASSERT_EQ(client.reads.size(), 1u);
    EXPECT_EQ(req->BlockTotalLen, c.expected);
    EXPECT_NE(req->TaskInputBuffer, nullptr);
    inst.ReleaseFileHeader();
    req->Release();
  }
}

TEST_F(Fixture, ShareNameIsKeptAsUtf16) {
  TestRequest req(&client, &server, "/a");
  CompressFileInstance narrow(&req);
  const u8 one[] = {'s'};
  narrow.SetShareName(one, 1);
  ASSERT_NE(narrow.m_pShareName, nullptr);
  // The single byte is widened to two, so the stored length is 2 and not the 1 passed in. The
  // comparison below also covers two zero bytes after the name that the length leaves out.
  EXPECT_EQ(narrow.m_ShareNameLen, 2);
  EXPECT_EQ(std::memcmp(narrow.m_pShareName, "s\0\0\0", 4), 0);

  CompressFileInstance wide(&req);
  const u8 four[] = {'a', 0, 'b', 0};
  // This name is already in two-byte units, so it is copied unchanged and its length stays 4.
  wide.SetShareName(four, 4);
  EXPECT_EQ(wide.m_ShareNameLen, 4);
  EXPECT_EQ(std::memcmp(wide.m_pShareName, "a\0b\0\0\0", 6), 0);

  CompressFileInstance none(&req);
  // A null pointer with a length and a valid pointer with length 0 are both treated as no name, so
  // nothing is allocated.
  none.SetShareName(nullptr, 3);
  none.SetShareName(four, 0);
  EXPECT_EQ(none.m_pShareName, nullptr);
}
