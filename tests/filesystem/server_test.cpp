// The server endpoint: its registries, its replies and the balance of request
// references and instance I/O on every reply path, alone and driven through the
// client endpoint and the test storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "FileSystem/RevertRequest.h"
#include "FileSystem/SizeCacheDBFile.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

using Mode = TestStorage::Mode;

// Instances built with a single handle value keep it in Second with First at zero, so H(0, 42) is
// the key under which RecordingInstance(nullptr, 42) is found.
Handle128 H(u64 first, u64 second) {
  Handle128 h;
  h.First = first;
  h.Second = second;
  return h;
}

// The request starts with one reference, which belongs to the caller and must be given back with
// Release(). A null client is enough as long as the test never reaches the storage.
RevertRequest* NewRequest(FileSystemClient* client, FileSystemServer* server) {
  return new RevertRequest(client, server, nullptr, 0);
}

// These lines are compared whole with the log, so a change to the wording or to the number of a
// message breaks the registry tests.
const std::string k1703 = MsgHead(1703, "LOGFS", "Error") + "AddFileInstance() Item Already Exist";
const std::string k1704 = MsgHead(1704, "LOGFS", "Error") + "DelFileInstance() Item Not Found";
const std::string k1707 =
    MsgHead(1707, "LOGFS", "Error") + "AddOpenFileInstance() Item Already Exist";

// A zero handle is no key: the instance goes into the open list but not into the handle map, and
// its later removal must not report the missing map entry.
TEST(ServerRegistry, InstanceWithoutHandleIsOnlyListed) {
  TestLog log;
  ASSERT_TRUE(log.open());
  TestServer server;
  RecordingInstance a;
  server.AddFileInstance(&a);
  EXPECT_TRUE(server.fileInstanceMap.empty());
  server.AddOpenFileInstance(&a);
  server.AddOpenFileInstance(&a);  // a repeat without a handle is silent
  EXPECT_EQ(server.openFileInstanceMap.size(), 1u);
  server.DelFileInstance(&a);
  EXPECT_TRUE(server.openFileInstanceMap.empty());
  EXPECT_EQ(a.releases, 1);
  EXPECT_TRUE(log.Messages().empty());
}

TEST(ServerRegistry, DuplicatesAndMissesAreReportedAndTolerated) {
  TestLog log;
  ASSERT_TRUE(log.open());
  TestServer server;
  // The first two are different objects under one handle, which makes the second the duplicate.
  // The third is never added, so that its removal has nothing to find.
  RecordingInstance first(nullptr, 42), second(nullptr, 42), stray(nullptr, 7);

  server.AddFileInstance(&first);
  // The first registration wins: this add logs 1703 and leaves the map entry pointing at the first
  // instance.
  server.AddFileInstance(&second);
  ASSERT_EQ(server.fileInstanceMap.size(), 1u);
  EXPECT_EQ(server.GetFileInstance(H(0, 42)), &first);

  server.AddOpenFileInstance(&first);
  // Unlike an instance without a handle, one with a handle gets 1707 for a repeat in the open
  // list.
  server.AddOpenFileInstance(&first);

  // The losing duplicate goes without taking the registered one's entry.
  server.DelFileInstance(&second);
  EXPECT_EQ(second.releases, 1);
  EXPECT_EQ(server.GetFileInstance(H(0, 42)), &first);

  // An unknown instance is reported with 1704 but still released, so a caller may count on the
  // release whether or not the entry existed.
  server.DelFileInstance(&stray);
  EXPECT_EQ(stray.releases, 1);

  server.DelFileInstance(&first);
  EXPECT_EQ(first.releases, 1);
  EXPECT_TRUE(server.fileInstanceMap.empty());
  EXPECT_TRUE(server.openFileInstanceMap.empty());
  EXPECT_EQ(server.GetFileInstance(H(0, 42)), nullptr);

  // The order is that of the calls: 1703 for the second add, 1707 for the repeated open add, then
  // 1704 for the duplicate and 1704 for the stray. Removing the registered instance adds no line.
  const std::vector<std::string> want = {k1703, k1707, k1704, k1704};
  EXPECT_EQ(log.Messages(), want);
}

// Mode 0 compares both halves of the key. Mode 1 looks at the low 32 bits of Second alone, so
// 0xABCDEF0000000005 finds a through its low part 5 even though First is 0xFFFF and not 3.
TEST(ServerRegistry, OpenInstanceLookUp) {
  TestServer server;
  RecordingInstance a(nullptr, 0x1111111100000005ull), b(nullptr, 0x2222222200000009ull);
  // A nonzero First makes the second case meaningful: the same Second with First at zero has to
  // miss in mode 0.
  a.m_FileHandle.First = 3;
  server.AddOpenFileInstance(&a);
  server.AddOpenFileInstance(&b);
  const struct {
    Handle128 key;
    int fileIdMode;
    FInstance* want;
  } cases[] = {
      {H(3, 0x1111111100000005ull), 0, &a},      {H(0, 0x1111111100000005ull), 0, nullptr},
      {H(0xFFFF, 0xABCDEF0000000005ull), 1, &a}, {H(0, 0x0000000000000009ull), 1, &b},
      {H(0, 0x2222222200000009ull), 0, &b},      {H(0, 0x0000000100000007ull), 1, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(server.GetOpenFileInstance(c.key, c.fileIdMode), c.want)
        << std::hex << c.key.First << "-" << c.key.Second << " mode " << c.fileIdMode;
  // Nothing is checked here; the call only walks a list that holds two instances.
  server.PrintFileInstanceList();
}

TEST(ServerRegistry, DestructorReleasesRegisteredInstancesOnly) {
  // The instances are declared outside the inner scope, so they outlive the server and their
  // release counters can be read after its destructor has run.
  RecordingInstance a(nullptr, 1), b(nullptr, 2), listedOnly;
  {
    TestServer server;
    server.AddFileInstance(&a);
    server.AddFileInstance(&b);
    // This instance is now in both registries, yet it must be released once, not once for each
    // registry.
    server.AddOpenFileInstance(&a);
    // Being in the open list alone gives the server no duty to release: the destructor goes by the
    // handle map.
    server.AddOpenFileInstance(&listedOnly);
  }
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
  EXPECT_EQ(listedOnly.releases, 0);
}

// Two times count as equal when they differ by less than the threshold in either direction. A
// difference of exactly the limit already fails, while one nanosecond less passes.
TEST(ServerRegistry, ComparingFileTimesUsesTheThreshold) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  TestServer server;
  const i64 t = 5'000'000'000'000ll;
  // The setting is in seconds and the times are in nanoseconds: 120 seconds give 120,000,000,000.
  // The assertion below fixes that default, on which the table's edge cases rest.
  const i64 limit = static_cast<i64>(gCfgParams.FileTimeThresholdSec) * 1'000'000'000ll;
  ASSERT_EQ(limit, 120'000'000'000ll);
  // The last case guards the arithmetic: INT64_MAX minus INT64_MIN does not fit in 64 signed bits
  // and would wrap to -1, which would look like a tiny difference.
  const struct {
    i64 req, file;
    bool want;
  } cases[] = {
      {t, t, true},
      {t + limit, t, false},
      {t, t + limit, false},
      {t + limit - 1, t, true},
      {t, t + limit - 1, true},
      {INT64_MAX, INT64_MIN, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(server.ComparingFileTimes(1, 2, c.req, c.file), c.want) << c.req << " " << c.file;
  // The server was built before this change, so the threshold has to be read at the time of the
  // comparison and not kept from construction.
  gCfgParams.FileTimeThresholdSec = 1;
  EXPECT_FALSE(server.ComparingFileTimes(0, 0, t + 1'000'000'000ll, t));
  EXPECT_TRUE(server.ComparingFileTimes(0, 0, t + 999'999'999ll, t));
}

TEST(ServerSizeCache, RegistryOwnsItsRecords) {
  TestLog log;
  ASSERT_TRUE(log.open());
  // The server lives on the heap so that the test can destroy it before the final look at the log,
  // which then also covers the destructor.
  auto* server = new TestServer;
  auto* zero = new CSizeCacheDBFile();
  server->AddSizeCacheDBFileInstance(zero);  // no handle: not registered
  EXPECT_TRUE(server->sizeCacheDBFileMap.empty());
  // The server did not take the record, so it is still the test's to delete.
  delete zero;

  auto* a = new CSizeCacheDBFile();
  a->FileHandle = H(1, 5);
  auto* b = new CSizeCacheDBFile();
  b->FileHandle = H(1, 5);
  server->AddSizeCacheDBFileInstance(a);
  // The takeover is logged as 1705, the one message this test expects. The displaced record is not
  // freed by it, which is why the removal below still has to be called for a.
  server->AddSizeCacheDBFileInstance(b);  // takes the key over from a
  ASSERT_EQ(server->sizeCacheDBFileMap.size(), 1u);
  EXPECT_EQ(server->sizeCacheDBFileMap.begin()->second, b);
  // The removal compares the record and not just the key: a shares H(1, 5) with b, and b's entry
  // must survive.
  server->DelSizeCacheDBFileInstance(a);  // not registered any more: only freed
  EXPECT_EQ(server->sizeCacheDBFileMap.size(), 1u);

  // A failed load frees the request's record; a flush deletes it.
  RevertRequest* req = NewRequest(nullptr, server);
  req->SizeCacheDBFile = new CSizeCacheDBFile();
  req->SizeCacheDBIO = 1;
  // Status 0 stands for the failed load. The step still returns 1, and it clears both the pointer
  // and the I/O mark so that no later step touches the freed record.
  EXPECT_EQ(server->LoadSizeCacheDBFileDone(req, 0), 1);
  EXPECT_EQ(req->SizeCacheDBFile, nullptr);
  EXPECT_EQ(req->SizeCacheDBIO, 0u);
  auto* c = new CSizeCacheDBFile();
  c->FileHandle = H(2, 6);
  req->SizeCacheDBFile = c;
  // A successful load registers the record under its own handle, H(2, 6), next to b, which brings
  // the map to two entries. The request keeps its pointer for the flush that follows.
  EXPECT_EQ(server->LoadSizeCacheDBFileDone(req, 1), 1);
  EXPECT_EQ(server->sizeCacheDBFileMap.size(), 2u);
  EXPECT_EQ(server->FlushSizeCacheDBFileDone(req, 1), 1);
  EXPECT_EQ(server->sizeCacheDBFileMap.size(), 1u);
  EXPECT_EQ(req->SizeCacheDBFile, nullptr);
  // With no record left on the request there is nothing to flush, and the call still returns 1.
  EXPECT_EQ(server->FlushSizeCacheDBFile(req), 1);
  // The request points at the server, so it goes first.
  req->Release();

  delete server;  // frees b
  const std::vector<std::string> want = {MsgHead(1705, "LOGFS", "Error") +
                                         "AddSizeCacheDBFileInstance() Item Already Exist"};
  EXPECT_EQ(log.Messages(), want);
}

TEST(ServerSizeCache, UnloadDetachesTheRequest) {
  TestLog log;
  ASSERT_TRUE(log.open());
  TestServer server;
  // A null request and a request without a record are both tolerated, each with its own 1705 line,
  // in the order the expected list gives.
  server.UnloadSizeCacheDBFile(nullptr);
  RevertRequest* req = NewRequest(nullptr, &server);
  server.UnloadSizeCacheDBFile(req);
  auto* record = new CSizeCacheDBFile();
  record->FileHandle = H(0, 9);
  server.AddSizeCacheDBFileInstance(record);
  req->SizeCacheDBFile = record;
  req->SizeCacheDBIO = 1;
  // Unloading only breaks the link from the request. The record stays in the map, where the server
  // still owns it, so the test must not delete it.
  server.UnloadSizeCacheDBFile(req);
  EXPECT_EQ(req->SizeCacheDBFile, nullptr);
  EXPECT_EQ(req->SizeCacheDBIO, 0u);
  EXPECT_EQ(server.sizeCacheDBFileMap.size(), 1u);
  req->Release();
  const std::vector<std::string> want = {
      MsgHead(1705, "LOGFS", "Error") + "UnloadSizeCacheDBFile(FS) Request=nil",
      MsgHead(1705, "LOGFS", "Error") + "UnloadSizeCacheDBFile(FS) Request->SizeCacheDBFile=nil"};
  EXPECT_EQ(log.Messages(), want);
}

// Each reply ends one step: one reference of the request, and for the replies
// that close an internal I/O, one I/O of the instance.
TEST(ServerReplies, EveryReplyDropsOneReferenceAndEndsItsIO) {
  const struct {
    const char* name;
    bool endsIO;
    // The lambdas capture nothing, so they convert to plain function pointers and each case can
    // run against a fresh server and request.
    void (*reply)(FileSystemServer&, FileRequest*);
  } cases[] = {
      {"open", true,
       [](FileSystemServer& s, FileRequest* r) { s.HandleOpenFileDone(r, 1, 1, 9, 10); }},
      {"read", true,
       [](FileSystemServer& s, FileRequest* r) { s.HandleReadFileDone(r, 1, nullptr, 0); }},
      {"write", true, [](FileSystemServer& s, FileRequest* r) { s.HandleWriteFileDone(r, 1, 0); }},
      {"setEndOfFile", true,
       [](FileSystemServer& s, FileRequest* r) { s.HandleSetEndOfFileDone(r, 1); }},
      {"setAllocationSize", true,
       [](FileSystemServer& s, FileRequest* r) { s.HandleSetAllocationSizeDone(r, 1); }},
      {"getFileSize", false,
       [](FileSystemServer& s, FileRequest* r) { s.HandleGetFileSizeDone(r, 1, 5, 6); }},
      {"lock", false, [](FileSystemServer& s, FileRequest* r) { s.HandleLockFileDone(r, 1); }},
      {"closeReady", false,
       [](FileSystemServer& s, FileRequest* r) { s.HandleCloseFileReady(r, 1); }},
  };
  for (const auto& c : cases) {
    TestServer server;
    RecordingInstance instance(&server, 0);
    // No step was really started, so the test sets by hand the state a reply expects to end: one
    // internal I/O and an open in process.
    instance.InternalIO = 1;
    instance.m_OpenInProcess = true;
    RevertRequest* req = NewRequest(nullptr, &server);
    req->finst = &instance;
    // This second reference is the one the reply drops. The first keeps the request alive for the
    // checks after it.
    req->AddRef();
    c.reply(server, req);
    // Announcing that a close is ready is not the end of the close: the request keeps both
    // references, and the reply that completes the close drops one later.
    const bool dropsRef = std::string(c.name) != "closeReady";
    EXPECT_EQ(req->RefCount, dropsRef ? 1u : 2u) << c.name;
    EXPECT_EQ(instance.InternalIO, c.endsIO ? 0 : 1) << c.name;
    if (std::string(c.name) == "open") {
      EXPECT_FALSE(instance.m_OpenInProcess);
    }
    EXPECT_EQ(instance.releases, 0) << c.name;
    // Release returns the count that is left, so this runs once after most replies and twice after
    // closeReady.
    while (req->Release() != 0) {
    }
  }
}

TEST(ServerReplies, ReadReplyFreesIODataButAPendingWriteKeepsIt) {
  TestServer server;
  RecordingInstance instance(&server, 0);
  RevertRequest* req = NewRequest(nullptr, &server);
  req->finst = &instance;
  req->AllocIOData(100, 16);
  req->AddRef();
  // The buffer passed in is the request's own, and the reply frees it; neither pointer nor length
  // may be used afterwards.
  server.HandleReadFileDone(req, 1, req->IOData, 100);
  EXPECT_EQ(req->IOData, nullptr);
  EXPECT_EQ(req->IOLen, 0u);

  req->AllocIOData(100, 0);
  // While a write is pending, its data is still needed, so the reply drops its reference but
  // leaves the buffer. Once the flag is cleared, the next write reply frees it.
  req->PendingWrite = 1;
  req->AddRef();
  server.HandleWriteFileDone(req, 1, 100);
  EXPECT_NE(req->IOData, nullptr);
  req->PendingWrite = 0;
  req->AddRef();
  server.HandleWriteFileDone(req, 1, 100);
  EXPECT_EQ(req->IOData, nullptr);
  // Three added references were matched by three replies, so the one from creation is the last.
  EXPECT_EQ(req->Release(), 0u);
}

// Closing and erasing must have the same effect on the registries: the instance leaves both, is
// released once, and the request no longer points at it.
TEST(ServerReplies, CloseAndEraseRemoveTheInstance) {
  for (bool erase : {false, true}) {
    TestServer server;
    RecordingInstance instance(&server, 0x44);
    server.AddOpenFileInstance(&instance);
    server.AddFileInstance(&instance);
    RevertRequest* req = NewRequest(nullptr, &server);
    req->finst = &instance;
    req->AddRef();
    if (erase)
      server.HandleEraseFileDone(req, 1);
    else
      server.HandleCloseFileDone(req, 1);
    EXPECT_EQ(req->RefCount, 1u);
    EXPECT_EQ(req->finst, nullptr);
    EXPECT_EQ(instance.releases, 1);
    EXPECT_TRUE(server.fileInstanceMap.empty());
    EXPECT_TRUE(server.openFileInstanceMap.empty());
    EXPECT_EQ(req->Release(), 0u);
  }
}

TEST(ServerReplies, CloseAndEraseWithoutInstanceOnlyReleaseTheRequest) {
  TestServer server;
  RevertRequest* req = NewRequest(nullptr, &server);
  // One extra reference for each of the two replies: the count goes from 3 to 1, with no instance
  // to release.
  req->AddRef();
  req->AddRef();
  server.HandleEraseFileDone(req, 1);
  server.HandleCloseFileDone(req, 1);
  EXPECT_EQ(req->RefCount, 1u);
  EXPECT_EQ(req->Release(), 0u);
}

// A refused call returns 0 and gives no reply, so it must leave the reference count as it found
// it; otherwise the caller's own Release would come too late or too early.
TEST(ServerEntryPoints, RequestWithoutInstanceIsRefused) {
  TestServer server;
  RevertRequest* req = NewRequest(nullptr, &server);
  u8 data = 0;
  EXPECT_EQ(server.ReadFile(req, 0, 0, 10), 0);
  EXPECT_EQ(server.WriteFile(req, 0, 0, 1, &data), 0);
  EXPECT_EQ(server.CloseFile(req, 0), 0);
  EXPECT_EQ(server.SetEndOfFile(req, 0, 0), 0);
  EXPECT_EQ(server.LockFile(req), 0);
  EXPECT_EQ(server.GrantRead(req, 1), 0);
  EXPECT_EQ(req->RefCount, 1u);
  EXPECT_EQ(req->Release(), 0u);
}

// The open creates the instance: listed, handed the request's client handle,
// stored as the request's instance, its split disabled on request. The storage
// refuses the open here, so that only the server's part runs.
TEST(ServerEntryPoints, OpenFileCreatesAndListsTheInstance) {
  // The engine settings the case changes go back when it ends.
  const EngineSettingsScope settingsAsFound;
  // Disabling the split takes both values: the caller's wish counts only while splitting is
  // switched on, so {0, 1} leaves the instance's flag unset.
  const struct {
    int splitEnabled;
    int noSplit;
    u32 hasClientHandle;
    bool wantSplitDisabled;
  } cases[] = {{1, 1, 1, true}, {1, 0, 0, false}, {0, 1, 0, false}};
  for (const auto& c : cases) {
    gCfgParams.SplitFileEnabled = c.splitEnabled;
    TestStorage storage;
    storage.refuseOpen = true;
    TestServer server;
    RevertRequest* req = NewRequest(&storage, &server);
    req->HasClientHandle = c.hasClientHandle;
    req->ClientHandle = H(0x10, 0x20);
    // A storage that refuses the open: the open is completed as failed, once.
    EXPECT_EQ(server.OpenFile(req, nullptr, 0, c.noSplit), 1);
    EXPECT_EQ(storage.opens, 1);
    auto* instance = dynamic_cast<CompressFileInstance*>(req->finst);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(server.openFileInstanceMap.count(instance), 1u);
    // The handle map is filled when an open succeeds, and a refused open brings no storage handle
    // to register under.
    EXPECT_TRUE(server.fileInstanceMap.empty());
    EXPECT_EQ(instance->IsSplitDisabled(), c.wantSplitDisabled);
    ASSERT_EQ(server.replies.size(), 1u);
    EXPECT_EQ(server.replies[0].op, "open");
    EXPECT_EQ(server.replies[0].status, 0);

    // Releasing the instance drops the last reference to the opening request.
    server.DelFileInstance(instance);
    EXPECT_TRUE(server.openFileInstanceMap.empty());
  }
}

// Open, read and close of one request through the entry points, the client
// endpoint and the storage. With completions inside the call every step has
// ended when its call returns; deferred, when the storage delivers.
class ServerRoad : public ::testing::TestWithParam<Mode> {};

INSTANTIATE_TEST_SUITE_P(Modes, ServerRoad, ::testing::Values(Mode::Immediate, Mode::Deferred),
                         [](const auto& info) {
                           // The returned text becomes part of the test's name, so it may hold
                           // only letters, digits and underscores.
                           return info.param == Mode::Immediate ? "InsideTheCall" : "Deferred";
                         });

TEST_P(ServerRoad, ReferencesBalanceOnEveryStep) {
  const bool deferred = GetParam() == Mode::Deferred;
  std::vector<u8> bytes(150000);
  // The period 253 divides no power of two, so data from a wrong block does not match by chance: a
  // shift of 65536 bytes changes the value by 9.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i % 253);
  TestStorage storage(bytes, GetParam());
  TestServer server;
  RecordingInstance instance(&server, 0);
  RevertRequest* req = NewRequest(&storage, &server);
  req->finst = &instance;

  // A close ends no internal I/O of the instance: it holds none for it.
  auto settle = [&](const char* step, int ioWhilePending = 1) {
    // Before delivery the step must hold exactly one reference beside the test's own, along with
    // its internal I/O if it has one. In the immediate mode this state is already past when the
    // call returns.
    if (deferred) {
      EXPECT_EQ(req->RefCount, 2u) << step;
      EXPECT_EQ(instance.InternalIO, ioWhilePending) << step;
      storage.RunAll();
    }
    EXPECT_EQ(storage.Pending(), 0u) << step;
    EXPECT_EQ(req->RefCount, 1u) << step;
    EXPECT_EQ(instance.InternalIO, 0) << step;
  };

  // Open: the instance takes the storage handle and registers.
  instance.StartInternalIO(false);
  // The open goes straight to the storage, because the server's OpenFile would create an instance
  // of its own. The test therefore takes the I/O and the reference itself; the server's ReadFile
  // and CloseFile do so on their own.
  req->AddRef();
  EXPECT_EQ(storage.OpenFile(req), 1);
  settle("open");
  EXPECT_EQ(server.GetFileInstance(H(0, storage.storageHandle)), &instance);

  // A read of three blocks, then a failed one.
  EXPECT_EQ(server.ReadFile(req, 0, 100, 140000), 1);
  settle("read");
  // Blocks already read are counted from zero, so the current count is the index of the next one,
  // and the next read fails at its first block.
  storage.failBlock = static_cast<int>(storage.blocks.size());
  // The call still returns 1, since the request was accepted. The failure arrives through the
  // reply, with status 0 and length 0.
  EXPECT_EQ(server.ReadFile(req, 0, 0, 10), 1);
  settle("failed read");
  EXPECT_EQ(req->IOData, nullptr);

  // Close: the instance leaves the registry and is released.
  EXPECT_EQ(server.CloseFile(req, 0), 1);
  settle("close", 0);
  EXPECT_EQ(req->finst, nullptr);
  EXPECT_EQ(instance.releases, 1);
  EXPECT_TRUE(server.fileInstanceMap.empty());
  EXPECT_EQ(storage.closedHandle, storage.storageHandle);

  std::vector<std::string> ops;
  for (const auto& r : server.replies) ops.push_back(r.op);
  // The close answers twice, first when it is ready and then when it is done; the failed read
  // answers once, like the good one.
  const std::vector<std::string> want = {"open", "read", "read", "closeReady", "close"};
  EXPECT_EQ(ops, want);
  ASSERT_EQ(server.replies.size(), 5u);
  EXPECT_EQ(server.replies[0].status, 1);
  EXPECT_EQ(server.replies[0].handle, storage.storageHandle);
  EXPECT_EQ(server.replies[0].size, 150000);
  EXPECT_EQ(server.replies[1].status, 1);
  EXPECT_EQ(server.replies[1].len, 140000u);
  // The read starts at offset 100 and takes 140000 bytes, so the end of the expected range is
  // 140100.
  EXPECT_EQ(server.replies[1].data, std::vector<u8>(bytes.begin() + 100, bytes.begin() + 140100));
  EXPECT_EQ(server.replies[2].status, 0);
  EXPECT_EQ(server.replies[2].len, 0u);
  EXPECT_EQ(req->Release(), 0u);
}

}  // namespace
