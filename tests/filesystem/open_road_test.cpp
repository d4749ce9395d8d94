// The open road of the compressed file instance through the real server and
// client endpoints over a test storage: which inputs become containers, which
// plain files, which failed opens, with their replies and log lines; plain
// files sharing the one transparent file and releasing every request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Utils/Counters.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Request/SplitFilePendingList.h"
#include "SysUtils/SysClock.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "Compress/File/TransparentFile.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/ManualTimer.h"

namespace {

using Mode = TestStorage::Mode;

// The defaults describe a closed container that opens as compressed, so a test changes just the
// field it is about. Keep the member order: the case tables below fill this struct by position,
// and a member put in the middle would shift their values without a compile error wherever the
// types still fit.
struct HeaderShape {
  u32 mark = FileHeaderStruct::kCompressMark;
  u32 blockSize = 61440;
  u16 blockLength = 0xFFFF;
  u8 fileClosed = 1;
  i64 plainSize = 1000;
  u32 firstIndex = FileHeaderStruct::kNoIndex;
  u8 dvInProgress = 0;
};

// A container header sector followed by zero bytes up to `total`.
std::vector<u8> Container(const HeaderShape& shape, size_t total = 512) {
  FileHeaderStruct header;
  header.SetCompressMark(shape.mark);
  FileIDType id{};
  // The FileID is the same, A0 to AF, in each container built here. Two storages made this way
  // therefore look like the same file, which the sharing tests need, and UpdateEntry below must
  // build the same sixteen bytes to hit it.
  for (u8 i = 0; i < 16; ++i) id.bytes[i] = static_cast<u8>(0xA0 + i);
  header.SetFileID(id);
  header.SetFileBlockSize(shape.blockSize);
  header.SetBlockLength(shape.blockLength);
  header.SetFileClosed(shape.fileClosed);
  header.SetFileSize(shape.plainSize);
  header.SetFirstIndexBlockID(shape.firstIndex);
  header.SetDVInProgress(shape.dvInProgress);
  std::vector<u8> bytes(512);
  header.ToSector(bytes.data());
  // A total below 512 is raised to 512, so the header sector is never cut. A total of 600 gives
  // the sector and 88 zero bytes behind it.
  bytes.resize(total < 512 ? 512 : total, 0);
  return bytes;
}

// One open through the server endpoint; the test keeps one reference on the
// request until the fixture ends.
class OpenRoad : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the last references go while server, log
  // and timer still exist.
  void TearDown() override {
    for (FileRequest* req : m_Held) req->Release();
  }

  // With an immediate storage the reply is there when this returns; with a deferred one it comes
  // only as the test runs the storage's queue. The returned pointer stays valid until TearDown
  // either way.
  TestRequest* Open(TestStorage& storage, const std::string& name = "in.cmp", int protocol = 1) {
    auto* req = new TestRequest(&storage, &server, name, protocol);
    // Taken before OpenFile because the open may finish inside that call and drop the server's
    // reference; without this one the returned pointer could already be dead.
    req->AddRef();
    m_Held.push_back(req);
    server.OpenFile(req, nullptr, 0, 0);
    return req;
  }
  // Closes the request's instance with a request of its own, as the revert
  // program does.
  void Close(TestStorage& storage, FileRequest* opened) {
    // No extra reference is taken and the request is not put in m_Held, so the close road itself
    // has to release it. Tests that check TestRequest::alive rely on this.
    auto* req = new TestRequest(&storage, &server, "");
    // The close finds its instance through the request, so this must be set before CloseFile is
    // called.
    req->finst = opened->finst;
    server.CloseFile(req, 0);
  }
  const TestServer::Reply& OnlyReply() {
    EXPECT_EQ(server.replies.size(), 1u);
    return server.replies.front();
  }

  // The deadlines of parked reads fire only when a test says so.
  ManualTimer timer;
  TestLog log;
  // Members are destroyed in reverse order: the server goes before the log and the timer, which
  // are still there for whatever its end does.
  TestServer server;

 private:
  std::vector<FileRequest*> m_Held;
};

// Expected once for each plain open that succeeds, also when the open joins a transparent file
// that already exists.
const std::string k1645 = MsgHead(1645, "LOGFS", "Error") + "OpenTransparentFile - server ID=0";

// The expected reads follow from the length: below 512 bytes no full header sector can exist, so
// the open decides without reading; from 512 bytes on it reads one block and looks at the mark.
struct PlainCase {
  const char* what;
  std::vector<u8> bytes;
  size_t reads;  // block reads the open issues
  i64 size;      // size in the reply
};

TEST_F(OpenRoad, InputsThatAreNotContainersOpenAsPlainFiles) {
  // One byte short of a header sector. The mark is right, yet the file must open as plain without
  // a read, since the length alone rules out a container.
  std::vector<u8> markedShort(511, 0);
  std::memcpy(markedShort.data(), "CMP\x03", 4);
  std::vector<u8> plain512(512, 'x');
  std::vector<u8> plain4096(4096, 0);
  // The empty input is the odd one: its reply carries size -1 and not 0. The others report their
  // real length.
  const PlainCase cases[] = {
      {"empty", {}, 0, -1},
      {"one byte", {7}, 0, 1},
      {"511 bytes with the mark", markedShort, 0, 511},
      {"512 bytes without the mark", plain512, 1, 512},
      {"4096 zero bytes", plain4096, 1, 4096},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Log and server are made anew for each case, so the message and reply checks see this case
    // only.
    TestLog caseLog;
    TestServer caseServer;
    TestStorage storage(c.bytes);
    {
      auto* req = new TestRequest(&storage, &caseServer, "in.bin");
      req->AddRef();
      caseServer.OpenFile(req, nullptr, 0, 0);
      // Must be an ASSERT: front() on an empty vector is undefined, so the test has to stop here
      // if no reply came.
      ASSERT_EQ(caseServer.replies.size(), 1u);
      const auto& r = caseServer.replies.front();
      EXPECT_EQ(r.op, "open");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.compressed, 0);
      EXPECT_EQ(r.handle, storage.storageHandle);
      EXPECT_EQ(r.size, c.size);
      EXPECT_EQ(storage.blocks.size(), c.reads);
      auto* finst = static_cast<CompressFileInstance*>(req->finst);
      ASSERT_NE(finst, nullptr);
      EXPECT_EQ(finst->FIType, FI_Type_Transparent);
      ASSERT_NE(finst->m_pFile, nullptr);
      EXPECT_FALSE(finst->m_pFile->Compressed());
      // This also holds for the 512 and 4096 byte cases, where a header was read: nothing of it
      // may stay on the instance once the file is taken as plain.
      EXPECT_EQ(finst->m_pHeader, nullptr);
      EXPECT_EQ(caseLog.Messages(), std::vector<std::string>{k1645});
      // The counters are global, so a count of exactly 1 in each round also shows that the
      // instance of the round before was given back when its server ended.
      EXPECT_EQ(gCounters.TransparentFICount, 1u);
      EXPECT_EQ(gCounters.CompressFICount, 0u);
      req->Release();
    }
  }
}

struct ContainerCase {
  const char* what;
  HeaderShape shape;
};

// Both block sizes, 61440 and 32768, are opened with the same default protocol, so the size in the
// header is accepted on its own and not matched against the protocol. The last case shows that an
// odd in-place stage, 9, does not stop the open.
TEST_F(OpenRoad, ValidHeadersOpenAsCompressedFiles) {
  const ContainerCase cases[] = {
      {"CIFS block size, no padding", {FileHeaderStruct::kCompressMark, 61440, 0xFFFF, 1, 1000}},
      {"NFS block size, padding", {FileHeaderStruct::kCompressMark, 32768, 0x200, 1, 0}},
      {"CIFS block size, padding", {FileHeaderStruct::kCompressMark, 61440, 0x200, 1, 1 << 20}},
      {"NFS block size, no padding", {FileHeaderStruct::kCompressMark, 32768, 0xFFFF, 1, 5}},
      {"in-place stage out of range",
       {FileHeaderStruct::kCompressMark, 61440, 0xFFFF, 1, 77, FileHeaderStruct::kNoIndex, 9}},
  };
  for (const ContainerCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestLog caseLog;
    TestStorage storage(Container(c.shape));
    // On the heap so the test can end the server in the middle of a round and then check what its
    // end released. The request outlives it through the reference taken below.
    auto* caseServer = new TestServer;
    auto* req = new TestRequest(&storage, caseServer, "in.cmp");
    req->AddRef();
    caseServer->OpenFile(req, nullptr, 0, 0);
    ASSERT_EQ(caseServer->replies.size(), 1u);
    const auto& r = caseServer->replies.front();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.compressed, 1);
    EXPECT_EQ(r.handle, storage.storageHandle);
    // The size comes from the header and not from the storage: the third case replies 1 << 20,
    // which is 1048576, although its storage holds only 512 bytes.
    EXPECT_EQ(r.size, c.shape.plainSize);
    // Exactly one 512-byte header read before the compressed file's open.
    ASSERT_EQ(storage.blocks.size(), 1u);
    EXPECT_EQ(storage.blocks[0].pos, 0);
    EXPECT_EQ(storage.blocks[0].len, 512u);
    auto* finst = static_cast<CompressFileInstance*>(req->finst);
    EXPECT_EQ(finst->FIType, FI_Type_Compressed);
    ASSERT_NE(finst->m_pFile, nullptr);
    EXPECT_TRUE(finst->m_pFile->Compressed());
    EXPECT_EQ(finst->m_pHeader, nullptr);
    EXPECT_EQ(CompressFileInstance::FileIDMap1.size(), 1u);
    EXPECT_TRUE(caseLog.Messages().empty());
    // The server's end releases the instance, which ends the file.
    delete caseServer;
    // Checked after the server is gone: the last user of the compressed file must take its entry
    // out of the map, or the next case, with the same FileID, would meet a stale file.
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
    EXPECT_EQ(gCounters.CompressFICount, 0u);
    req->Release();
  }
}

// The log field holds the full list of expected messages, so an extra line fails the case as much
// as a missing one.
struct RefusedCase {
  const char* what;
  std::vector<u8> bytes;
  int protocol;
  std::vector<std::string> log;
};

// Each case departs from a valid open in one point, so the single message proves which check
// refused it. The unknown protocol case uses the default header and changes only the request.
TEST_F(OpenRoad, RefusedHeadersFailTheOpen) {
  HeaderShape v4;
  v4.mark = FileHeaderStruct::kCompressMarkNewFormat;
  HeaderShape bigBlock;
  bigBlock.blockSize = 65536;
  HeaderShape badLength;
  badLength.blockLength = 0x100;
  HeaderShape negative;
  negative.plainSize = -5;
  const RefusedCase cases[] = {
      {"newer format",
       Container(v4, 600),
       1,
       {MsgHead(1989, "LOGFS", "Error") + "Trying to open Compress-File with newer version (v4)."}},
      {"unknown protocol",
       Container(HeaderShape{}),
       3,
       {MsgHead(1607, "LOGFS", "Error") + "Unknown protocol type"}},
      {"block size",
       Container(bigBlock),
       1,
       {MsgHead(1604, "LOGFS", "Error") + "Unsupported block size. block-size=65536"}},
      {"block length",
       Container(badLength),
       1,
       {MsgHead(1610, "LOGFS", "Error") + "Illegal block length. BlockLength=0x100"}},
      {"closed with a negative size",
       Container(negative),
       1,
       {MsgHead(1692, "LOGFS", "Error") + "Illegal file size in closed file header. FileSize=-5"}},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestLog caseLog;
    TestStorage storage(c.bytes);
    auto* caseServer = new TestServer;
    auto* req = new TestRequest(&storage, caseServer, "in.cmp", c.protocol);
    req->AddRef();
    caseServer->OpenFile(req, nullptr, 0, 0);
    ASSERT_EQ(caseServer->replies.size(), 1u);
    const auto& r = caseServer->replies.front();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.compressed, 0);
    EXPECT_EQ(r.handle, storage.storageHandle);
    // A refused header gives no plain size, so the reply carries the raw length of the storage:
    // 600 for the newer format, 512 for the rest, and not the 1000 written in the header.
    EXPECT_EQ(r.size, static_cast<i64>(c.bytes.size()));
    auto* finst = static_cast<CompressFileInstance*>(req->finst);
    EXPECT_EQ(finst->m_pFile, nullptr);
    EXPECT_EQ(finst->m_pHeader, nullptr);
    EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
    EXPECT_EQ(caseLog.Messages(), c.log);
    // The failed instance stays registered; the server's end releases it.
    EXPECT_EQ(caseServer->fileInstanceMap.size(), 1u);
    delete caseServer;
    req->Release();
  }
  // No request may be lost on a failing road: both the server's references and the test's are gone
  // by now.
  EXPECT_EQ(TestRequest::alive, 0);
  EXPECT_EQ(gCounters.CompressFICount, 0u);
}

TEST_F(OpenRoad, UnknownFileClosedValueOpensLikeAnUncleanContainer) {
  // Whatever the unclean road answers in this build, a FileClosed that is
  // neither 0 nor 1 must take exactly that road.
  auto replyFor = [](u8 fileClosed) {
    HeaderShape shape;
    shape.fileClosed = fileClosed;
    TestStorage storage(Container(shape));
    auto* caseServer = new TestServer;
    auto* req = new TestRequest(&storage, caseServer, "in.cmp");
    req->AddRef();
    caseServer->OpenFile(req, nullptr, 0, 0);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // reply. The empty check in the next statement guards the index instead.
    EXPECT_EQ(caseServer->replies.size(), 1u);
    // Copied by value, since the server that owns the list is deleted before the lambda returns.
    TestServer::Reply r =
        caseServer->replies.empty() ? TestServer::Reply{} : caseServer->replies[0];
    delete caseServer;
    req->Release();
    return r;
  };
  const TestServer::Reply unclean = replyFor(0);
  const TestServer::Reply odd = replyFor(7);
  EXPECT_EQ(unclean.op, "open");
  EXPECT_EQ(odd.op, "open");
  EXPECT_EQ(odd.status, unclean.status);
  EXPECT_EQ(odd.compressed, unclean.compressed);
  // Equality with the unclean reply would also hold if both opened as plain files; this pins the
  // shared answer to compressed.
  EXPECT_EQ(odd.compressed, 1);
  EXPECT_EQ(odd.size, unclean.size);
  EXPECT_EQ(TestRequest::alive, 0);
}

// Two ways to fail before any header is seen: the storage completes the open with status 0, or it
// refuses the call. Both must give the same reply with handle 0 and size 0, unlike a refused
// header, which keeps the storage's handle and length.
TEST_F(OpenRoad, FailedAndRefusedClientOpensAnswerFailure) {
  TestStorage failing(std::vector<u8>(100, 1));
  failing.openStatus = 0;
  TestRequest* a = Open(failing);
  TestStorage refusing(std::vector<u8>(100, 1));
  refusing.refuseOpen = true;
  TestRequest* b = Open(refusing);
  ASSERT_EQ(server.replies.size(), 2u);
  for (const auto& r : server.replies) {
    EXPECT_EQ(r.op, "open");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.compressed, 0);
    EXPECT_EQ(r.handle, 0u);
    EXPECT_EQ(r.size, 0);
  }
  for (TestRequest* req : {a, b}) {
    // Both roads must give back the internal I/O they counted and clear the open flag; otherwise a
    // later close would wait for an I/O that never ends.
    EXPECT_EQ(req->finst->InternalIO, 0);
    EXPECT_FALSE(req->finst->m_OpenInProcess);
    EXPECT_EQ(req->finst->m_pFile, nullptr);
    // Without a handle the server does not keep the instance: let it go here.
    server.DelFileInstance(req->finst);
  }
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(OpenRoad, DeferredStorageCompletesTheOpenLater) {
  TestStorage storage(Container(HeaderShape{}), Mode::Deferred);
  TestRequest* req = Open(storage);
  // Nothing may be answered before the storage has run; an early reply would report a size that
  // has not been read yet.
  EXPECT_TRUE(server.replies.empty());
  storage.RunAll();
  ASSERT_EQ(server.replies.size(), 1u);
  EXPECT_EQ(server.replies[0].status, 1);
  EXPECT_EQ(server.replies[0].compressed, 1);
  EXPECT_EQ(server.replies[0].size, 1000);
  // Closing only queues work on a deferred storage, so the close reply is checked after another
  // RunAll.
  Close(storage, req);
  storage.RunAll();
  EXPECT_EQ(server.replies.back().op, "close");
  EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());

  // A plain input the same way: the header read, then the close, complete later.
  TestStorage plain(std::vector<u8>(900, 'p'), Mode::Deferred);
  TestRequest* other = Open(plain);
  plain.RunAll();
  EXPECT_EQ(server.replies.back().op, "open");
  EXPECT_EQ(server.replies.back().status, 1);
  EXPECT_EQ(server.replies.back().compressed, 0);
  Close(plain, other);
  // Exactly one operation waits after the close call, and the close reply comes only once it has
  // run.
  EXPECT_EQ(plain.Pending(), 1u);
  plain.RunAll();
  EXPECT_EQ(server.replies.back().op, "close");
  EXPECT_TRUE(CompressFileInstance::storageIP2TransparentFileMap_.empty());
  // Only the test's own reference is left, so the deferred road released the ones it took.
  EXPECT_EQ(other->RefCount, 1u);
  EXPECT_EQ(gCounters.TransparentFICount, 0u);
}

TEST_F(OpenRoad, PlainOpensShareOneTransparentFileAndCloseReleasesAll) {
  TestStorage storage(std::vector<u8>(700, 'p'));
  TestStorage storageB(std::vector<u8>(20, 'q'));
  // A handle of its own lets the closedHandle checks below show that each close reached its own
  // storage, although both instances share one file object.
  storageB.storageHandle = 0x5A18;
  TestRequest* first = Open(storage, "a.txt");
  TestRequest* second = Open(storageB, "b.txt");
  auto& map = CompressFileInstance::storageIP2TransparentFileMap_;
  ASSERT_EQ(map.size(), 1u);
  // Read only until the second close, which removes the file from the map.
  TransparentFile* shared = map.begin()->second;
  EXPECT_EQ(first->finst->m_pFile, shared);
  EXPECT_EQ(second->finst->m_pFile, shared);
  // The count goes 2, 1, 0 over the two closes. The entry must stay in the map at 1 and leave it
  // at 0.
  EXPECT_EQ(shared->OpenCount(), 2u);
  EXPECT_EQ(shared->ServerID, 0u);
  EXPECT_EQ(gCounters.TransparentFICount, 2u);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{k1645, k1645}));

  Close(storage, first);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(shared->OpenCount(), 1u);
  Close(storageB, second);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(storage.closes, 1);
  EXPECT_EQ(storageB.closes, 1);
  EXPECT_EQ(storage.closedHandle, storage.storageHandle);
  EXPECT_EQ(storageB.closedHandle, storageB.storageHandle);
  EXPECT_TRUE(server.fileInstanceMap.empty());
  EXPECT_EQ(gCounters.TransparentFICount, 0u);
  EXPECT_EQ(gCounters.CompressFICount, 0u);

  // Replies: two opens, then per close "closeReady" and "close".
  std::vector<std::string> ops;
  // Joining operation and status into one string lets a single comparison check the order, the
  // number and the result of the replies.
  for (const auto& r : server.replies) ops.push_back(r.op + ":" + std::to_string(r.status));
  EXPECT_EQ(ops, (std::vector<std::string>{"open:1", "open:1", "closeReady:1", "close:1",
                                           "closeReady:1", "close:1"}));
  // Only the test's own references are left.
  EXPECT_EQ(TestRequest::alive, 2);
  EXPECT_EQ(first->RefCount, 1u);
  EXPECT_EQ(second->RefCount, 1u);

  // The next plain open starts a new transparent file.
  TestStorage other(std::vector<u8>(3, 1));
  Open(other, "c.txt");
  EXPECT_EQ(map.size(), 1u);
}

// Two states in which ConnectTransparentFI must not attach the shared transparent file. With
// m_DVInPlaceState at 53 it leaves type, flags and counters alone; with a file already attached it
// still switches the type but keeps that file.
TEST(TransparentAttach, InPlaceReopenAndAnAttachedFileAreKept) {
  TestServer server;
  TestRequest req(nullptr, &server, "x");
  {
    CompressFileInstance finst(&req);
    finst.m_DVInPlaceState = 53;
    finst.m_SplitFlags = CompressFileInstance::kSplitMode;
    finst.ConnectTransparentFI(&req);
    EXPECT_EQ(finst.FIType, FI_Type_Compressed);
    EXPECT_EQ(finst.m_pFile, nullptr);
    EXPECT_EQ(finst.m_SplitFlags, CompressFileInstance::kSplitMode);
    // A new instance counts as compressed from its construction on. The second block sees that
    // count move to the transparent side when the type switches.
    EXPECT_EQ(gCounters.CompressFICount, 1u);
  }
  {
    CompressFileInstance finst(&req);
    // Lives on the stack and is declared after the instance, so it is destroyed first.
    TransparentFile own(5);
    finst.m_pFile = &own;
    finst.m_SplitFlags = CompressFileInstance::kSplitMode | CompressFileInstance::kDisableSplit;
    finst.ConnectTransparentFI(&req);
    EXPECT_EQ(finst.FIType, FI_Type_Transparent);
    EXPECT_EQ(finst.m_pFile, &own);
    // The switch to plain clears both split flags, as splitting has no meaning there.
    EXPECT_EQ(finst.m_SplitFlags, 0);
    EXPECT_TRUE(CompressFileInstance::storageIP2TransparentFileMap_.empty());
    EXPECT_EQ(gCounters.TransparentFICount, 1u);
    EXPECT_EQ(gCounters.CompressFICount, 0u);
    // Detached by hand because the file above dies before the instance, whose end must not find a
    // pointer to it.
    finst.m_pFile = nullptr;
  }
  EXPECT_EQ(gCounters.TransparentFICount, 0u);
}

// Both calls return 1 although neither closes anything yet. With a PendingList the request is
// queued there and the close has not begun; with internal I/O running the close has begun and the
// request is parked in ClosePendingRequest.
TEST(TransparentClose, HeldBehindAConversionOrParkedBehindInternalIO) {
  TestServer server;
  TestRequest req(nullptr, &server, "x");
  CompressFileInstance finst(&req);
  finst.PendingList = new SplitFilePendingList;
  EXPECT_EQ(finst.CloseTransparentFile(&req), 1);
  EXPECT_EQ(finst.PendingList->size(), 1u);
  EXPECT_FALSE(finst.m_CloseFileInProcess);
  delete finst.PendingList;
  finst.PendingList = nullptr;

  finst.InternalIO = 1;
  EXPECT_EQ(finst.CloseTransparentFile(&req), 1);
  EXPECT_TRUE(finst.m_CloseFileInProcess);
  EXPECT_EQ(finst.ClosePendingRequest, &req);
  // One reference is the request's own, the other belongs to the parked close.
  EXPECT_EQ(req.RefCount, 2u);
  // No internal I/O will ever end here to resume the close, so the test clears the pointer and
  // drops the matching reference itself.
  finst.ClosePendingRequest = nullptr;
  req.Release();
  finst.InternalIO = 0;
  CompressFileInstance::DumpStorageIP2TransparentFile();  // empty map: nothing
}

struct StreamCase {
  const char* what;
  std::string name;
  int protocol;
  int unicode;
  bool stream;
};

// Puts a zero byte after each character, which is UTF-16 with the low byte first: "a:" becomes 61
// 00 3A 00. Correct for ASCII input only.
std::string Wide(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(IsStreamFile, NamesOfNamedStreams) {
  // Only the last path component counts, and in UTF-16 only a whole unit 0x003A. The bytes 61 00
  // 3A 01 are the units 0x0061 and 0x013A, and 61 00 62 3A are 0x0061 and 0x3A62, so neither holds
  // a colon. Those two names need an explicit length of 4, since a plain literal would end at its
  // first zero byte.
  const StreamCase cases[] = {
      {"8-bit stream", "a:b", 1, 0, true},
      {"8-bit stream in a directory", "dir\\a:b", 1, 0, true},
      {"colon in an earlier component", "dir:x\\file", 1, 0, false},
      {"no colon", "dir\\file", 1, 0, false},
      {"trailing backslash kept off", "dir\\a:b\\", 1, 0, true},
      {"NFS is never a stream", "a:b", 2, 0, false},
      {"UTF-16 colon unit", Wide("dir\\a:b"), 1, 1, true},
      {"UTF-16 0x3A as a high byte", std::string("a\0\x3A\x01", 4), 1, 1, false},
      {"UTF-16 0x3A ending the component", std::string("a\0b\x3A", 4), 1, 1, false},
      {"UTF-16 colon only in an earlier component", Wide("d:x\\file"), 1, 1, false},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Storage and server are null: name, protocol and the unicode setting of the request are
    // enough for the answer.
    TestRequest req(nullptr, nullptr, c.name, c.protocol, c.unicode);
    EXPECT_EQ(CompressFileInstance::IsStreamFile(&req), c.stream);
  }
}

TEST_F(OpenRoad, SecondOpenOfAnOpenContainerSharesItsFile) {
  // Within 30 seconds of the file's time stamp the second open may share it.
  gSystemClock.m_CurrentMsec = 0;
  TestStorage first(Container(HeaderShape{}));
  TestStorage second(Container(HeaderShape{}));
  second.storageHandle = 0x5A18;
  TestRequest* a = Open(first);
  TestRequest* b = Open(second);
  ASSERT_EQ(server.replies.size(), 2u);
  EXPECT_EQ(server.replies[1].status, 1);
  EXPECT_EQ(server.replies[1].compressed, 1);
  ASSERT_NE(a->finst->m_pFile, nullptr);
  EXPECT_EQ(a->finst->m_pFile, b->finst->m_pFile);
  EXPECT_EQ(a->finst->m_pFile->OpenCount(), 2u);
  EXPECT_EQ(CompressFileInstance::FileIDMap1.size(), 1u);
  Close(first, a);
  // The first close must leave the entry, because the second instance still uses the file.
  EXPECT_EQ(CompressFileInstance::FileIDMap1.size(), 1u);
  Close(second, b);
  EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
  EXPECT_EQ(gCounters.CompressFICount, 0u);
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(OpenRoad, OpenContainerThatDoesNotMatchGetsASecondFile) {
  // The open file's times name no version the second open can match, and it
  // was not opened within the last 30 seconds.
  gSystemClock.m_CurrentMsec = 1000000;
  TestStorage first(Container(HeaderShape{}));
  TestStorage second(Container(HeaderShape{}));
  second.storageHandle = 0x5A18;
  TestRequest* a = Open(first);
  TestRequest* b = Open(second);
  ASSERT_EQ(server.replies.size(), 2u);
  EXPECT_EQ(server.replies[1].status, 1);
  ASSERT_NE(b->finst->m_pFile, nullptr);
  EXPECT_NE(a->finst->m_pFile, b->finst->m_pFile);
  // Both files have the same FileID, so this map holds one entry per open file and not one per ID.
  EXPECT_EQ(CompressFileInstance::FileIDMap1.size(), 2u);
  Close(first, a);
  Close(second, b);
  EXPECT_TRUE(CompressFileInstance::FileIDMap1.empty());
  // The clock is global and goes back to 0 for the tests that follow.
  gSystemClock.m_CurrentMsec = 0;
}

// The M2 entry of the containers' FileID as an update started at 999000 left
// it: `count` updates in flight, done at `doneTime` (0: not done).
FileIDMap2Type::iterator UpdateEntry(i8 count, u64 doneTime) {
  FileIDType id{};
  for (u8 i = 0; i < 16; ++i) id.bytes[i] = static_cast<u8>(0xA0 + i);
  auto entry = CompressFileInstance::FileIDMap2.try_emplace(id).first;
  entry->second.m_count = count;
  entry->second.m_rrHeaderStartTimeStamp = 999000;
  entry->second.m_rrHeaderDoneTimeStamp = doneTime;
  return entry;
}

TEST_F(OpenRoad, HeaderOfAFileIDUnderUpdateWaitsForTheUpdate) {
  gSystemClock.m_CurrentMsec = 1000000;
  // An update under way: the header read waits for it, reading nothing more.
  const auto updated = UpdateEntry(1, 0);
  FileIDValue2& entry = updated->second;
  TestStorage storage(Container(HeaderShape{}), Mode::Deferred);
  Open(storage);
  storage.RunOne();  // the open
  storage.RunOne();  // header: parked on the update
  // The header was read once and its completion met the update. Nothing is queued at the storage
  // now, so only the end of the update can move this open on.
  EXPECT_EQ(storage.blocks.size(), 1u);
  EXPECT_EQ(storage.Pending(), 0u);
  EXPECT_EQ(entry.m_parkedReads.size(), 1u);
  EXPECT_TRUE(server.replies.empty());
  // The update ends: one more read, which goes on.
  {
    TestRequest marker(nullptr, &server, "marker");
    // The update is ended through an unrelated instance, showing that the parked read is woken
    // through the map entry and not through the instance that waits.
    CompressFileInstance finst(&marker);
    finst.UpdateFileIDDone(updated);
  }
  EXPECT_TRUE(entry.m_parkedReads.empty());
  // The second read is issued inside UpdateFileIDDone; the deferred storage only delays its
  // completion.
  EXPECT_EQ(storage.blocks.size(), 2u);
  storage.RunAll();
  EXPECT_EQ(storage.blocks.size(), 2u);
  ASSERT_EQ(server.replies.size(), 1u);
  EXPECT_EQ(server.replies[0].status, 1);
  EXPECT_EQ(server.replies[0].compressed, 1);
  EXPECT_TRUE(log.Messages().empty());
  // Both containers are static and would leak into other tests. The list is emptied first, while
  // the entries of the map still exist.
  CompressFileInstance::m_FileIDLRUList.clear();
  CompressFileInstance::FileIDMap2.clear();
  gSystemClock.m_CurrentMsec = 0;
}

TEST_F(OpenRoad, HeaderRacingAFinishedFileIDUpdateIsReadOnceMore) {
  gSystemClock.m_CurrentMsec = 1000000;
  // The update ended before the read was issued, and the clock has not moved
  // since: one more read, whether inside the call or later.
  UpdateEntry(0, 1000000);
  // The finished entry stays in the map, so the second round meets the same race again and must
  // also read exactly twice.
  for (Mode mode : {Mode::Deferred, Mode::Immediate}) {
    TestStorage storage(Container(HeaderShape{}), mode);
    // The fixture's server collects the replies of both rounds, so each round counts from here.
    const size_t before = server.replies.size();
    TestRequest* req = Open(storage);
    storage.RunAll();
    EXPECT_EQ(storage.blocks.size(), 2u);
    ASSERT_EQ(server.replies.size(), before + 1);
    EXPECT_EQ(server.replies.back().status, 1);
    EXPECT_EQ(server.replies.back().compressed, 1);
    // The flag must be down again after the repeated read, so that it does not carry over into
    // later reads of this instance.
    EXPECT_FALSE(static_cast<CompressFileInstance*>(req->finst)->RR_Once);
    Close(storage, req);
    storage.RunAll();
  }
  EXPECT_TRUE(log.Messages().empty());
  CompressFileInstance::FileIDMap2.clear();
  gSystemClock.m_CurrentMsec = 0;
}

// An update in flight for more than 100000 ms counts as done when a header
// read meets it: message 1988, then one more read, which goes on.
TEST_F(OpenRoad, AnUpdateInFlightTooLongIsTakenAsDone) {
  gSystemClock.m_CurrentMsec = 1000000;
  const auto updated = UpdateEntry(1, 0);
  // Started at 899999, so 100001 ms have passed: the first value beyond the limit.
  updated->second.m_rrHeaderStartTimeStamp = 1000000 - 100001;
  TestStorage storage(Container(HeaderShape{}));
  Open(storage);
  EXPECT_EQ(storage.blocks.size(), 2u);
  ASSERT_EQ(server.replies.size(), 1u);
  EXPECT_EQ(server.replies[0].status, 1);
  // The late update is closed on the spot, with no updates in flight and the current clock as its
  // done time, so later reads do not wait for it.
  EXPECT_EQ(updated->second.m_count, 0);
  EXPECT_EQ(updated->second.m_rrHeaderDoneTimeStamp, 1000000u);
  // STS is the start and CTS the current time, both in hex: 0xdbb9f is 899999 and 0xf4240 is
  // 1000000.
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{MsgHead(1988, "LOGFS", "Error") +
                                     "Update file ID was not finished during specified "
                                     "timeout (state=CFS_ReadHeader STS=0xdbb9f CTS=0xf4240)."});
  CompressFileInstance::m_FileIDLRUList.clear();
  CompressFileInstance::FileIDMap2.clear();
  gSystemClock.m_CurrentMsec = 0;
}

// A parked read ends on time by itself: its deadline fires once the update
// has been in flight for more than 100000 ms (message 1988, one more read,
// which goes on), with no other open arriving; before that, and after an
// update that ended otherwise, the deadline does nothing.
TEST_F(OpenRoad, AParkedReadEndsAtItsDeadlineByItself) {
  // Here the start is 0xf4240, or 1000000, and the time at which the deadline acts is 0x10c8e1, or
  // 1100001.
  const std::string k1988 = MsgHead(1988, "LOGFS", "Error") +
                            "Update file ID was not finished during specified timeout "
                            "(state=CFS_ReadHeader STS=0xf4240 CTS=0x10c8e1).";
  // The first round lets the deadline end the wait. In the second the update ends first, and the
  // same deadlines must then find nothing to do.
  for (bool endsFirst : {false, true}) {
    SCOPED_TRACE(endsFirst);
    gSystemClock.m_CurrentMsec = 1000000;
    const auto updated = UpdateEntry(1, 0);
    // Moved from 999000 to the current clock, so the offsets used below are exactly the time in
    // flight.
    updated->second.m_rrHeaderStartTimeStamp = 1000000;
    TestStorage storage(Container(HeaderShape{}), Mode::Deferred);
    // Server and log live across both rounds; these two counts mark where this round's replies and
    // messages begin.
    const size_t replies = server.replies.size();
    const size_t lines = log.Messages().size();
    TestRequest* req = Open(storage);
    storage.RunAll();
    ASSERT_EQ(updated->second.m_parkedReads.size(), 1u);
    if (endsFirst) {
      TestRequest marker(nullptr, &server, "marker");
      CompressFileInstance finst(&marker);
      finst.UpdateFileIDDone(updated);
      storage.RunAll();
    }
    // One read if the open is still parked, two if the ended update has already let it go on.
    const size_t reads = storage.blocks.size();
    // At exactly 100000 ms the update is still in time, since the limit has to be exceeded. Firing
    // early must neither read nor unpark, and must leave a later firing able to act.
    for (u32 at : {50000u, 100000u}) {
      gSystemClock.m_CurrentMsec = 1000000 + at;
      timer.Fire();
      storage.RunAll();
      EXPECT_EQ(storage.blocks.size(), reads) << at;
    }
    EXPECT_EQ(updated->second.m_parkedReads.size(), endsFirst ? 0u : 1u);
    gSystemClock.m_CurrentMsec = 1000000 + 100001;
    timer.Fire();
    storage.RunAll();
    EXPECT_TRUE(updated->second.m_parkedReads.empty());
    // The parked round goes from 1 read to 2; the round that ended first stays at 2.
    EXPECT_EQ(storage.blocks.size(), endsFirst ? reads : reads + 1);
    ASSERT_EQ(server.replies.size(), replies + 1);
    EXPECT_EQ(server.replies.back().status, 1);
    const std::vector<std::string> all = log.Messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(lines), all.end()),
              endsFirst ? std::vector<std::string>{} : std::vector<std::string>{k1988});
    // No deadline may stay behind in either round, or it could fire later for a read that is gone.
    EXPECT_EQ(timer.Pending(), 0);
    // Closed before the next round, whose container has the same FileID and should not meet this
    // one still open.
    Close(storage, req);
    storage.RunAll();
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
  }
  gSystemClock.m_CurrentMsec = 0;
}

TEST_F(OpenRoad, AnInPlaceReopenReadWithoutAContainerHeaderEndsItsHolding) {
  TestStorage storage(Container(HeaderShape{}));
  TestRequest* opened = Open(storage);
  auto* finst = static_cast<CompressFileInstance*>(opened->finst);
  // Taken with the opened request already alive, so the check after the call sees just the request
  // made in the loop.
  const int alive = TestRequest::alive;
  // The re-read of an in-place reopen.
  for (u8 state : {static_cast<u8>(CFS_DVInPlaceReadHeader)}) {
    SCOPED_TRACE(static_cast<int>(state));
    // No reference is kept for the test: the handler has to release the request, which must not be
    // touched after the call.
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    req->State = state;
    // Raises the count that the handler has to lower again, as the real re-read would have done
    // before its completion.
    finst->StartInternalIO(true);
    // No header came: the reopen ends, its request released and its
    // internal I/O given back, and nothing reaches the compressed file.
    finst->HandleReadFileDone(req, 0, 0);
    EXPECT_EQ(TestRequest::alive, alive);
    EXPECT_EQ(finst->InternalIO, 0);
    // Zero bytes read must not turn the instance into a plain file, as too short an input does on
    // a first open.
    EXPECT_EQ(finst->FIType, FI_Type_Compressed);
  }
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_EQ(server.replies.size(), 1u);  // the open's only
}

}  // namespace
