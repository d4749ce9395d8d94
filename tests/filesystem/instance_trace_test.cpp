// The trace points of the open-file layer, read back from a typed trace area:
// an open, a read and a close of a container through the real server
// endpoint, a lock request through the instance, the lock manager's list, the
// instance's I/O count and the action of the opening request. Which points
// write follows from the group levels alone; the records carry this build's
// sizes; scope points nest and restore the thread's depth; at LOGFS 255 the
// opening request is an action of the action tracker instead of a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/FileIDText.h"
#include "FileSystem/LockManager.h"
#include "Utils/ActionTracker.h"
#include "Utils/CfgParams.h"
#include "Utils/LogGroups.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "Utils/trq_sequence/TabulationHelper.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/EngineSettingsScope.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestShm.h"
#include "tests/support/TestStorage.h"
#include "tests/support/TraceDecoder.h"

namespace {

// A decoded record with its point's label and format.
struct Traced {
  // The label and format are copied out of the decoder's point table, so that a case can filter
  // and compare them without asking the decoder again; the offset in the record still refers to
  // the mapped trace area.
  std::string function;
  std::string format;
  TraceRecord record;
};

// A case calls StartTrace itself, after the preparations whose records it does not want to see.
// TearDown then releases the requests and stops the tracer while the trace area, the server and
// the storage, which are members, still exist.
class InstanceTrace : public ::testing::Test {
 protected:
  void SetUp() override { gCfgParams.SplitFileEnabled = 0; }
  void TearDown() override {
    // Gives back the extra reference that Held took; the one a request is born with went to the
    // call it was made for.
    for (TestRequest* req : m_Held) req->Release();
    gl_TRQSeqTracer.stop();
  }

  // Levels are written as group=level pairs separated by spaces, and an empty text raises no
  // group. A failed ASSERT here leaves this helper but not the case that called it, so a case can
  // run on without a trace.
  void StartTrace(const char* levels) {
    ASSERT_NE(shm.bytes(), nullptr);
    ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                   levels, 3),
              1);
  }
  // Every record written so far, in order.
  std::vector<Traced> Records() {
    // The whole area is decoded again from its start, so a later call returns the earlier records
    // too. Counts in a case are therefore totals since StartTrace, not since the previous call.
    EXPECT_TRUE(decoder.ParseHeader(shm.bytes(), shm.size())) << decoder.error();
    std::vector<Traced> out;
    for (const TraceRecord& r : decoder.Records(shm.bytes(), shm.size())) {
      // The record carries just a number for its point; the area's header maps it to a label and
      // format. A record whose number has no entry there is left out.
      const TracePointLine* point = decoder.Point(static_cast<int>(r.id));
      if (point != nullptr) out.push_back({point->function, point->format, r});
    }
    return out;
  }
  // The label must match in full, so CompressFileInstance does not bring in the records of
  // ~CompressFileInstance.
  static std::vector<Traced> Of(const std::vector<Traced>& all, const std::string& function) {
    std::vector<Traced> out;
    for (const Traced& t : all)
      if (t.function == function) out.push_back(t);
    return out;
  }
  static bool Has(const std::vector<Traced>& all, const std::string& function,
                  const std::string& format) {
    // The format is compared as a whole, its final newline included. A scope point has an empty
    // format, so asking for "" finds scopes.
    return std::any_of(all.begin(), all.end(), [&](const Traced& t) {
      return t.function == function && t.format == format;
    });
  }

  // The request ends up with two references: the one from its creation, which the server or
  // instance call uses up, and one for the fixture. The second lets a case look at the request
  // after the call has finished with it.
  TestRequest* Held(TestStorage& storage, const std::string& name, int protocol = 1) {
    auto* req = new TestRequest(&storage, &server, name, protocol);
    req->AddRef();
    m_Held.push_back(req);
    return req;
  }
  CompressFileInstance* Open(TestStorage& storage, const std::string& name = "c.cmp") {
    TestRequest* req = Held(storage, name);
    req->ActionId = 0;  // under the root action
    server.OpenFile(req, nullptr, 0, 0);
    // Reading finst straight after the call relies on the open having set it already. No RunAll is
    // needed for that here.
    return static_cast<CompressFileInstance*>(req->finst);
  }
  void Read(TestStorage& storage, CompressFileInstance* finst) {
    TestRequest* req = Held(storage, "");
    req->finst = finst;
    // The reply is not checked: the read is made for the trace points it passes, whether or not
    // data comes back.
    server.ReadFile(req, finst->m_FileHandle.Second, 0, 100);
  }
  void Close(TestStorage& storage, CompressFileInstance* finst) {
    // This request is not held: its single reference goes with the close, so it must not be
    // touched afterwards. The same goes for finst, which a completed close frees.
    auto* req = new TestRequest(&storage, &server, "");
    req->finst = finst;
    server.CloseFile(req, 0);
  }
  // Open, read and close of one container.
  void OpenReadClose() {
    CompressFileInstance* finst = Open(container);
    // Both checks come before the read because an instance without a compressed file would take
    // another road and pass other points.
    ASSERT_NE(finst, nullptr);
    ASSERT_NE(finst->m_pFile, nullptr);
    Read(container, finst);
    Close(container, finst);
    container.RunAll();
  }
  std::string Render(const Traced& t) const { return decoder.Render(t.record); }

  // The engine settings SetUp changes go back when the case ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;
  TestLog log;
  TestShm shm{TraceDecoder::kRecordArea + 400000};
  TraceDecoder decoder;
  TestServer server;
  TestStorage container{Sector(HeaderOnlyHeader(1000))};

 private:
  // The requests point at the server and a storage, so they are released in TearDown and not left
  // to the destructors.
  std::vector<TestRequest*> m_Held;
};

TEST_F(InstanceTrace, AtLevelZeroNoPointTakesAnIdOrWrites) {
  StartTrace("");
  // This call takes a number itself. If it returns 7, the call after the road must return 8; a
  // point that had taken a number in between would make it 9 or more.
  const int before = gl_TRQSeqTracer.nextUnique();
  const u64 sequence = gl_TRQSeqTracer.buffer().sequence();
  OpenReadClose();
  EXPECT_EQ(gl_TRQSeqTracer.nextUnique(), before + 1);
  // The sequence number advances with the records written, so an unchanged value means that
  // nothing was written, not even a record the decoder would skip.
  EXPECT_EQ(gl_TRQSeqTracer.buffer().sequence(), sequence);
  // Shows that the open really went through, since a road that ended early would also leave both
  // counters alone.
  EXPECT_EQ(server.replies.front().status, 1);
}

// Points that an open, a read and a close of a container pass, with their
// thresholds.
struct Gated {
  // A row is identified by label and format together, because one function can hold several
  // points, as HandleReadFileDone does. The threshold is the lowest LOGFS level at which the point
  // writes.
  const char* function;
  const char* format;
  int threshold;
};
// The formats must equal those of the points character by character. The two "FileID not found"
// rows depend on a container that is not open yet: were its ID already known, the lookups would
// succeed and these points would not be passed.
const Gated kRoadPoints[] = {
    {"FInstance", "finst=%p\n", 100},
    {"CompressFileInstance", "finst=%p\n", 100},
    {"IncCompressFI", "finst=%p CompressFileInstance=%d TransparentFileInstance=%d\n", 100},
    {"OpenFile", "req=%p finst=%p ServerConnectionClosed=%d %s=%d\n", 100},
    {"StartInternalIO", "finst=%p InternalIO=%d\n", 100},
    {"HandleOpenFileDone", "req=%p finst=%p fh=0x%llx-0x%llx DiskFileSize=%lld %s=%d\n", 100},
    {"SetFileInstanceOpenTimeStamp",
     "OpenAccessTimeStamp=0x%llx OpenTimeStamp=0x%llx VBCurrTime=0x%llx\n", 100},
    {"ReadHeader", "finst=%p header=%p\n", 100},
    {"HandleReadFileDone",
     "req=%p finst=%p file=%p fh=0x%llx-0x%llx InternalIO=%d DiskFileSize=%lld DataLen=%u "
     "Succeed=%d state=%s\n",
     100},
    {"HandleReadFileDone", "finst=%p header=%p BL=0x%x FileClosed=%d trunc-inprogress=%u\n", 200},
    {"HandleReadFileDone", "FileID not found M2=%s cur_timestamp=0x%lx RHTimeStamp=0x%llx\n", 200},
    {"HandleReadFileDone", "FileID not found M1=%s\n", 200},
    {"OpenCompressFile", "req=%p finst=%p header=%p NewFile=%d\n", 100},
    {"ReleaseFileHeader", "finst=%p header=%p\n", 100},
    {"ReleaseFileHeader",
     "read-header: fileid=%s blocksize=%u index=%u size=%lld close=%d blocklen=%u dvip=%u\n", 200},
    {"SetFileOpenTimeStamp", "OpenAccessTimeStamp=0x%llx OpenTimeStamp=0x%llx VBCurrTime=0x%llx\n",
     100},
    {"SetFileAccessTime", "Curr-FileAccessTime=0x%llx New-FileAccessTime=0x%llx\n", 100},
    {"SetFileModifiedTime", "Curr-FileModifiedTime=0x%llx New-FileModifiedTime=0x%llx\n", 100},
    {"ReadFile", "req=%p finst=%p file=%p pos=%lld len=%u InternalIO=%d\n", 100},
    {"StopInternalIO", "finst=%p file=%p InternalIO=%d ClosePendingRequest=%p Compressed=%d\n",
     100},
    {"CloseCompressFile", "req=%p finst=%p file=%p fh=0x%llx-0x%llx InternalIO=%d\n", 100},
    {"HandleCloseFileDone", "req=%p finst=%p file=%p fh=0x%llx-0x%llx\n", 100},
    {"HandleCloseFileDone", "finished with OpenRequest\n", 100},
    {"Release", "finst=%p InternalIO=%d\n", 100},
    {"ResetFI", "finst=%p file=%p\n", 100},
    {"ResetFI", "finst=%p file=%p segment=%p\n", 200},
    {"~CompressFileInstance", "finst=%p\n", 100},
    {"DecCompressFI", "finst=%p CompressFileInstance=%d TransparentFileInstance=%d\n", 100},
};

TEST_F(InstanceTrace, EachLevelWritesThePointsUpToIt) {
  // The levels lie below, on and between the thresholds 100 and 200. At 150, for example, the rows
  // of 100 must be there and those of 200 must be missing, just as at 100.
  for (const int level : {1, 50, 100, 150, 200}) {
    SCOPED_TRACE(level);
    const std::string levels = "LOGFS=" + std::to_string(level);
    StartTrace(levels.c_str());
    OpenReadClose();
    const std::vector<Traced> all = Records();
    for (const Gated& p : kRoadPoints)
      EXPECT_EQ(Has(all, p.function, p.format), p.threshold <= level)
          << p.function << " " << p.format;
    // The tracer stops before the area is wiped, so that it is not writing meanwhile. Without the
    // wipe, records of one level could be read back in the next round and make a missing point
    // look present.
    gl_TRQSeqTracer.stop();
    std::memset(shm.bytes(), 0, shm.size());
  }
}

TEST_F(InstanceTrace, LOGCIFSOpensNoneOfTheRoadsPoints) {
  StartTrace("LOGCIFS=255");
  OpenReadClose();
  // Only the handle's own point, a LOGCIFS one, writes: where the share
  // checks read the handle.
  const std::vector<Traced> all = Records();
  // An empty list would let the loop below pass without checking anything.
  EXPECT_FALSE(all.empty());
  for (const Traced& t : all)
    EXPECT_EQ(t.function + " " + t.format, "FileHandle Fid=0x%llx-0x%llx\n") << Render(t);
}

// A lock request of an open container, through the instance.
class LockTrace : public InstanceTrace {
 protected:
  // The container is opened before a case starts its trace, so the records of a case begin with
  // the lock request and not with the open.
  void SetUp() override {
    InstanceTrace::SetUp();
    finst = Open(container);
    ASSERT_NE(finst, nullptr);
    ASSERT_NE(finst->m_pFile, nullptr);
  }
  void TearDown() override {
    // The instance is closed before the base class releases the held lock requests and stops the
    // tracer. Records of this close come after the case has made its checks.
    Close(container, finst);
    container.RunAll();
    InstanceTrace::TearDown();
  }
  void Lock(i64 start, i64 end) {
    TestRequest* req = Held(container, "c.cmp");
    req->finst = finst;
    req->fileHandle = finst->m_FileHandle;
    req->pid = 7;
    // The range repeats the process number 7 and the handle of the request, so both name the same
    // owner. The file is freshly opened and holds no other lock, so the request can be granted at
    // once.
    req->lockList = {RangeLock(start, end, 0, 7, finst->m_FileHandle, 0, 0)};
    finst->LockFile(req);
  }
  CompressFileInstance* finst = nullptr;
};

TEST_F(LockTrace, LOGCIFSAloneWritesOnlyTheLockScope) {
  StartTrace("LOGCIFS=1");
  Lock(100, 200);
  const std::vector<Traced> all = Records();
  // One record in total also rules out the LOGFS points that the same request passes, among them
  // the scope of the instance's LockFile.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].function, "LockRanges");
  EXPECT_EQ(all[0].format, "");
  // The fixed head of a record takes 16 bytes and its arguments follow. A scope point has no
  // arguments, so its record is the bare head.
  EXPECT_EQ(all[0].record.size, 16u);
}

TEST_F(LockTrace, LOGFSAloneWritesOnlyRecordPoints) {
  StartTrace("LOGFS=200");
  Lock(100, 200);
  const std::vector<Traced> ranges = Of(Records(), "LockRanges");
  ASSERT_FALSE(ranges.empty());
  // The scope of LockRanges belongs to LOGCIFS, which is closed here. An empty format under this
  // label would mean that the wrong group had opened it.
  for (const Traced& t : ranges) EXPECT_NE(t.format, "") << Render(t);
  EXPECT_TRUE(Has(ranges, "LockRanges", "Lock Granted\n"));
  EXPECT_TRUE(Has(ranges, "LockRanges", "DummyLock1 Sent Fid=0x%llx-0x%llx\n"));
  // The instance's own scope point is a LOGFS one.
  EXPECT_TRUE(Has(Records(), "LockFile", ""));
}

TEST_F(LockTrace, ScopesNestAndRestoreTheDepth) {
  StartTrace("LOGFS=200 LOGCIFS=1");
  CyclicBuffer& buffer = gl_TRQSeqTracer.buffer();
  const int thread = CyclicBuffer::CurrentThreadIndex();
  ASSERT_EQ(buffer.indentLevel(thread), 0);
  Lock(100, 200);
  // Each scope that raised the depth has ended by now and must have lowered it by the same step.
  EXPECT_EQ(buffer.indentLevel(thread), 0);
  // The instance's scope comes first (the compressed file's own LockFile
  // scope nests inside it), then the lock manager's, then its records.
  const std::vector<Traced> all = Records();
  const std::vector<Traced> lockFile = Of(all, "LockFile");
  const std::vector<Traced> ranges = Of(all, "LockRanges");
  ASSERT_FALSE(lockFile.empty());
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(lockFile[0].format, "");
  // A scope writes its own record at the depth it finds and raises the depth afterwards, so the
  // outermost one stands at 0.
  EXPECT_EQ(lockFile[0].record.level, 0u);
  EXPECT_EQ(ranges[0].format, "");
  const unsigned inner = ranges[0].record.level;
  // How many scopes lie between the instance and the lock manager is left open; what matters is
  // that the manager is inside at least one.
  EXPECT_GE(inner, 1u);
  // The records inside the scope stand exactly one step deeper than the scope itself: with the
  // scope at 2, they are at 3.
  for (size_t i = 1; i < ranges.size(); ++i)
    EXPECT_EQ(ranges[i].record.level, inner + 1) << Render(ranges[i]);
}

TEST_F(LockTrace, AThreadAtTheDepthLimitIsNeitherRaisedNorLowered) {
  StartTrace("LOGFS=200 LOGCIFS=1");
  CyclicBuffer& buffer = gl_TRQSeqTracer.buffer();
  const int thread = CyclicBuffer::CurrentThreadIndex();
  // A helper lowers the depth again when it is destroyed. Holding them by pointer lets the vector
  // grow without moving a helper, which could otherwise undo its step too early.
  std::vector<std::unique_ptr<TabulationHelper>> raised;
  while (buffer.indentLevel(thread) < CyclicBuffer::kMaxIndentLevel) {
    raised.push_back(std::make_unique<TabulationHelper>());
    raised.back()->incTab(&buffer);
  }
  Lock(100, 200);
  // A scope that finds the depth at its limit cannot raise it, and so must not lower it on
  // leaving. If it did, the depth would now be below the limit although the helpers still hold
  // their steps.
  EXPECT_EQ(buffer.indentLevel(thread), CyclicBuffer::kMaxIndentLevel);
  for (const Traced& t : Records()) EXPECT_EQ(t.record.level, 10u) << Render(t);
  // Destroying the helpers takes back their steps. The depth belongs to the thread and outlives
  // this case, so a leftover would shift the levels seen by later cases on the same thread.
  raised.clear();
  EXPECT_EQ(buffer.indentLevel(thread), 0);
}

TEST(LockManagerTrace, PrintListWritesItsHeadOnceAndEachLockInOrder) {
  TestShm shm{TraceDecoder::kRecordArea + 100000};
  ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                 "LOGFS=200", 3),
            1);
  std::list<RangeLock> locks;
  Handle128 fid;
  fid.Second = 0x42;
  // Three ranges that do not touch, from 0 to 10, 100 to 110 and 300 to 310, so that a printed
  // line can be matched to its lock by the numbers alone.
  for (i64 start : {0, 100, 300}) locks.push_back(RangeLock(start, start + 10, 0, 7, fid, 0, 0));
  {
    LockManager manager;
    manager.PrintList(locks);
  }
  // Stopping the tracer leaves the area mapped through shm, so the records can still be decoded
  // below.
  gl_TRQSeqTracer.stop();
  TraceDecoder d;
  ASSERT_TRUE(d.ParseHeader(shm.bytes(), shm.size())) << d.error();
  std::vector<std::string> printed;
  for (const TraceRecord& r : d.Records(shm.bytes(), shm.size()))
    if (d.Point(static_cast<int>(r.id))->function == "PrintList") printed.push_back(d.Render(r));
  // One line for the head of the list and one for each of the three locks.
  ASSERT_EQ(printed.size(), 4u);
  // Searching backwards from position 0 can match just at the start, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(printed[0].rfind("LockManger Id=", 0), 0u) << printed[0];
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(printed[i].rfind("lock#=" + std::to_string(i) + " Start=", 0), 0u) << printed[i];
  EXPECT_NE(printed[2].find("Start=100 End=110"), std::string::npos) << printed[2];
}

TEST_F(InstanceTrace, TheFinstRecordHasThisBuildsSizeAndBytes) {
  StartTrace("LOGFS=100");
  auto* req = new TestRequest(&container, &server, "c.cmp");
  const u64 before = gl_TRQSeqTracer.buffer().sequence();
  auto* finst = new CompressFileInstance(req);
  // The address is kept as a number because the object is gone by the time the record is compared
  // with it.
  const uintptr_t made_at = reinterpret_cast<uintptr_t>(finst);
  delete finst;
  req->Release();
  const std::vector<Traced> made = Of(Records(), "CompressFileInstance");
  ASSERT_EQ(made.size(), 1u);
  const TraceRecord& r = made[0].record;
  // The head of 16 bytes and one pointer: 24 bytes in a 64-bit build, 20 in a 32-bit one.
  ASSERT_EQ(r.size, 16u + sizeof(void*));
  const unsigned char* at = shm.bytes() + r.offset;
  EXPECT_EQ(at[0], 0xBA);
  EXPECT_EQ(at[1], 0xAB);
  // The point's number is stored with its low byte first, so 0x0123 would appear as 0x23 and then
  // 0x01.
  EXPECT_EQ(at[2] | (at[3] << 8), static_cast<int>(r.id));
  EXPECT_EQ(at[4], 0);
  u64 sequence = 0;
  // The sequence number starts at byte 5, which is not aligned for an 8-byte value, so it is
  // copied out and not read through a pointer.
  std::memcpy(&sequence, at + 5, 8);
  // The base class's record comes first, then this one.
  EXPECT_EQ(sequence, before + 2);
  EXPECT_EQ(at[15], 1);
  uintptr_t address = 0;
  std::memcpy(&address, at + 16, sizeof address);
  EXPECT_EQ(address, made_at);
  // The destructor's point is another point, with the same format.
  const std::vector<Traced> gone = Of(Records(), "~CompressFileInstance");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_NE(gone[0].record.id, r.id);
}

TEST_F(InstanceTrace, AFileNameOf48CharactersIsStoredIn50Bytes) {
  StartTrace("LOGFS=100");
  const std::string name(48, 'n');
  Close(container, Open(container, name));
  container.RunAll();
  std::vector<Traced> opens = Of(Records(), "OpenFile");
  // Other points may carry the OpenFile label as well, so just the records with the entry format
  // are kept.
  opens.erase(std::remove_if(opens.begin(), opens.end(),
                             [](const Traced& t) {
                               return t.format !=
                                      "req=%p finst=%p ServerConnectionClosed=%d %s=%d\n";
                             }),
              opens.end());
  ASSERT_EQ(opens.size(), 1u);
  const TraceRecord& r = opens[0].record;
  ASSERT_EQ(r.args.size(), 5u);
  EXPECT_EQ(r.args[3].text, name);
  EXPECT_EQ(r.args[4].value, 48u);
  // req, finst, the flag, the 2-byte length and 48 characters, the length.
  EXPECT_EQ(r.size, 16u + 2 * sizeof(void*) + 4 + 50 + 4);
}

TEST_F(InstanceTrace, TheTraceArgumentGatesTheInternalIOPoints) {
  StartTrace("LOGFS=200");
  // The instance is made without an open, so no I/O of an open or a close adds to the records
  // counted here.
  auto* req = new TestRequest(&container, &server, "c.cmp");
  auto* finst = new CompressFileInstance(req);
  finst->StartInternalIO(false);
  finst->StopInternalIO(false);
  EXPECT_TRUE(Of(Records(), "StartInternalIO").empty());
  EXPECT_TRUE(Of(Records(), "StopInternalIO").empty());
  finst->StartInternalIO(true);
  finst->StopInternalIO(true);
  // The area still holds whatever the first pair wrote, so a count of one shows both that this
  // call wrote and that the untraced one did not.
  EXPECT_EQ(Of(Records(), "StartInternalIO").size(), 1u);
  EXPECT_EQ(Of(Records(), "StopInternalIO").size(), 1u);
  // The argument affects the trace alone: the untraced pair is counted up and down like the traced
  // one.
  EXPECT_EQ(finst->InternalIO, 0);
  delete finst;
  req->Release();
}

TEST_F(InstanceTrace, AtLevel255TheOpeningRequestIsAnAction) {
  // The spawn and end of an action are themselves trace points, of the LOGUTIL group, so that
  // group must be open for the action to be seen.
  StartTrace("LOGFS=255 LOGUTIL=150");
  OpenReadClose();
  const std::vector<Traced> all = Records();
  EXPECT_FALSE(Has(all, "HandleCloseFileDone", "finished with OpenRequest\n"));
  // The opening request's action, and the actions of the engine below it.
  std::vector<std::string> actions;
  for (const Traced& t : all)
    if ((t.function == "spawn" || t.function == "endAction") &&
        Render(t).find("OpenRequest") != std::string::npos)
      actions.push_back(Render(t));
  // Other actions are filtered out by their name, which leaves the spawn of the opening request's
  // action and its end, in that order.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].rfind("action-spawn ", 0), 0u) << actions[0];
  EXPECT_NE(actions[0].find("[MAIN]-->[OpenRequest"), std::string::npos) << actions[0];
  EXPECT_EQ(actions[1].rfind("action-end ", 0), 0u) << actions[1];
  EXPECT_NE(actions[1].find(" : finished with OpenRequest"), std::string::npos) << actions[1];
  // An action that was spawned but not ended would still be counted here.
  EXPECT_EQ(gActionTracker.activeActionCount(), 0);
}

TEST_F(InstanceTrace, AtLevel254TheCloseWritesItsRecordAndNoAction) {
  // One below the level that turns the opening request into an action. LOGUTIL stays open, so a
  // missing action cannot be put down to closed tracker points.
  StartTrace("LOGFS=254 LOGUTIL=150");
  OpenReadClose();
  const std::vector<Traced> all = Records();
  EXPECT_TRUE(Has(all, "HandleCloseFileDone", "finished with OpenRequest\n"));
  for (const Traced& t : all) {
    if (t.function == "spawn" || t.function == "endAction") {
      EXPECT_EQ(Render(t).find("OpenRequest"), std::string::npos) << Render(t);
    }
  }
}

TEST_F(InstanceTrace, APointReachedFromThreeCallersHasOneIdAndItsOwnLabel) {
  StartTrace("LOGFS=100");
  // A container (released by the attach), a plain file (by the transparent
  // attach) and a refused header (by the failed open).
  TestStorage plain{std::vector<u8>(600, 'p')};
  FileHeaderStruct refused = HeaderOnlyHeader(1000);
  // The header is otherwise that of a container; the changed block size is what gets it refused,
  // so the open fails after the header has been read.
  refused.SetFileBlockSize(4096);
  TestStorage bad{Sector(refused)};
  Close(container, Open(container));
  Close(plain, Open(plain, "p.txt"));
  Close(bad, Open(bad, "b.cmp"));
  std::vector<unsigned> ids;
  for (const Traced& t : Of(Records(), "ReleaseFileHeader"))
    if (t.format == "finst=%p header=%p\n") ids.push_back(t.record.id);
  // A road may release a header more than once, so three is the lower bound: one for each of the
  // opens above.
  ASSERT_GE(ids.size(), 3u);
  // The number belongs to the point in the code and not to the caller, so the three roads must
  // share it.
  EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [&](unsigned id) { return id == ids[0]; }));
}

// Two transparent instances of a plain file whose bytes then become a
// container's header, as an in-place conversion leaves them: the reopen moves
// the first to a new compressed file (through the attribute fetch) and the
// second to that open file.
class ReopenTrace : public InstanceTrace {
 protected:
  void SetUp() override {
    InstanceTrace::SetUp();
    // Both opens happen before a case starts its trace, so "not found" and "found" rows in the
    // records stem from the reopens.
    a = Open(plain, "p.txt");
    b = Open(plain, "p.txt");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->FIType, FI_Type_Transparent);
    ASSERT_EQ(b->FIType, FI_Type_Transparent);
  }
  void TearDown() override {
    // A case that closes one of the two itself must set its pointer to null, or it would be closed
    // a second time here.
    for (CompressFileInstance* finst : {a, b})
      if (finst != nullptr) Close(plain, finst);
    plain.RunAll();
    // This map is static and outlasts the case. An ID left in it could be found by the next case,
    // which expects the lookup in it to miss.
    CompressFileInstance::FileIDMap2.clear();
    InstanceTrace::TearDown();
  }
  // The bytes change beneath the open instances. They stay transparent until a reopen reads the
  // header again.
  void Convert() { plain.bytes = Sector(HeaderOnlyHeader(1000)); }
  void ReopenBoth() {
    Convert();
    // A result of 1 means that the reopen was started; a delayed one returns 0. The queued work
    // must be run before the second reopen begins, because that one has to find the file which the
    // first has opened.
    EXPECT_EQ(a->DVInPlaceReopenFile(true), 1);
    plain.RunAll();
    EXPECT_EQ(b->DVInPlaceReopenFile(true), 1);
    plain.RunAll();
    ASSERT_EQ(a->FIType, FI_Type_Compressed);
    ASSERT_EQ(b->FIType, FI_Type_Compressed);
    ASSERT_NE(a->m_pFile, nullptr);
    EXPECT_EQ(b->m_pFile, a->m_pFile);
  }
  // The records of one point.
  std::vector<Traced> Point(const std::string& function, const std::string& format) {
    std::vector<Traced> out;
    for (const Traced& t : Of(Records(), function))
      if (t.format == format) out.push_back(t);
    return out;
  }

  // Longer than a 512-byte header sector but without a container's mark, so the instances start
  // out transparent.
  TestStorage plain{std::vector<u8>(600, 'p')};
  CompressFileInstance* a = nullptr;
  CompressFileInstance* b = nullptr;
};

// The rows need both reopens: the first misses the ID and fetches the attributes, the second finds
// the ID and joins the open file.
const Gated kReopenPoints[] = {
    {"DVInPlaceReopenFile",
     "finst=%p file=%p PendingList=%p dvDelayedReopen=%d dvDelayedReopenPrev=%d\n", 100},
    {"DVInPlaceReopenFile", "req=%p dup-req=%p\n", 200},
    {"DVInPlaceReopenFile", "finst=%p file=%p dvInReopenPerformed=%d\n", 200},
    {"HandleReadFileDone", "finst=%p header=%p BL=0x%x FileClosed=%d\n", 200},
    {"HandleReadFileDone",
     "CFS_DVInPlaceReadHeader - FileID not found M2=%s cur_timestamp=0x%lx RHTimeStamp=0x%llx\n",
     200},
    {"HandleReadFileDone", "req=%p finst=%p CFS_DVInPlaceReadHeader - get file attributes\n", 200},
    {"DVInPlaceGetFileTimesDone", "req=%p finst=%p file=%p IOSucceed=%d\n", 100},
    {"DVInPlaceGetFileTimesDone", "CFS_DVInPlaceReadHeader - FileID not found M1=%s\n", 200},
    {"HandleReadFileDone", "CFS_DVInPlaceReadHeader FileID found M1=%s\n", 200},
    {"HandleReadFileDone", "CFS_DVInPlaceReadHeader - file found - req=%p file=%p\n", 200},
    {"DVInPlaceStopProcessing",
     "finst=%p file=%p file2=%p req=%p PendingList=%p InternalIO=%d dvInReopenPerformed=%d "
     "FI-type=%d dvDelayedReopen=%d dvDelayedReopenPrev=%d\n",
     100},
};

class ReopenTraceLevels : public ReopenTrace, public ::testing::WithParamInterface<int> {};

TEST_P(ReopenTraceLevels, EachLevelWritesTheReopensPointsUpToIt) {
  const std::string levels = "LOGFS=" + std::to_string(GetParam());
  StartTrace(levels.c_str());
  ReopenBoth();
  const std::vector<Traced> all = Records();
  for (const Gated& p : kReopenPoints)
    EXPECT_EQ(Has(all, p.function, p.format), p.threshold <= GetParam())
        << p.function << " " << p.format;
  // The open road's own rows for these steps are not the reopen's.
  EXPECT_FALSE(Has(all, "HandleReadFileDone",
                   "FileID not found M2=%s cur_timestamp=0x%lx RHTimeStamp=0x%llx\n"));
  EXPECT_FALSE(Has(all, "HandleReadFileDone", "FileID found M1=%s\n"));
  EXPECT_FALSE(Has(all, "HandleReadFileDone", "finst=%p header=%p - bad header\n"));
}

// At 50 no row of the table may appear, at 100 the rows of 100 alone, and at 200 the whole table.
INSTANTIATE_TEST_SUITE_P(Levels, ReopenTraceLevels, ::testing::Values(50, 100, 200));

TEST_F(ReopenTrace, TheFileIDsOfTheReopenAreItsHexadecimalText) {
  StartTrace("LOGFS=200");
  ReopenBoth();
  const std::string id = FileIDText(a->m_pFile->header.FileID()).text;
  // An ID has 16 bytes, each written as two digits.
  ASSERT_EQ(id.size(), 32u);
  const std::vector<Traced> missed =
      Point("DVInPlaceGetFileTimesDone", "CFS_DVInPlaceReadHeader - FileID not found M1=%s\n");
  // Just the first reopen misses here; by the time of the second the file is registered.
  ASSERT_EQ(missed.size(), 1u);
  ASSERT_EQ(missed[0].record.args.size(), 1u);
  EXPECT_EQ(missed[0].record.args[0].text, id);
  // The head, a 2-byte length and 32 characters make 50 bytes.
  EXPECT_EQ(missed[0].record.size, 16u + 2 + 32);
  const std::vector<Traced> found =
      Point("HandleReadFileDone", "CFS_DVInPlaceReadHeader FileID found M1=%s\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].record.args[0].text, id);
  // The second instance joined the file the first one opened.
  const std::vector<Traced> joined =
      Point("HandleReadFileDone", "CFS_DVInPlaceReadHeader - file found - req=%p file=%p\n");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].record.args[1].value, reinterpret_cast<uintptr_t>(a->m_pFile));
}

TEST_F(ReopenTrace, TheTraceArgumentGatesTheReopenAndStopRows) {
  StartTrace("LOGFS=200");
  const char* kStopEntry =
      "finst=%p file=%p file2=%p req=%p PendingList=%p InternalIO=%d dvInReopenPerformed=%d "
      "FI-type=%d dvDelayedReopen=%d dvDelayedReopenPrev=%d\n";
  b->StartInternalIO(false);
  // The two stops are prepared alike, with one I/O started and no request. They differ in the last
  // argument alone, so the single row found after the second one must be its own.
  EXPECT_EQ(b->DVInPlaceStopProcessing(1, nullptr, false), 1);
  EXPECT_TRUE(Point("DVInPlaceStopProcessing", kStopEntry).empty());
  b->StartInternalIO(false);
  EXPECT_EQ(b->DVInPlaceStopProcessing(1, nullptr, true), 1);
  EXPECT_EQ(Point("DVInPlaceStopProcessing", kStopEntry).size(), 1u);

  // A reopen asked for without a trace while nothing is held is delayed and
  // writes nothing.
  b->DVInPlaceStartProcessing();
  // Here 0 means that the reopen was put off and not started: the instance has just been told to
  // hold requests.
  EXPECT_EQ(b->DVInPlaceReopenFile(false), 0);
  EXPECT_TRUE(Of(Records(), "DVInPlaceReopenFile").empty());
  // Holding again sets the delayed reopen aside; asked with a trace, the
  // reopen is delayed again and says so.
  b->DVInPlaceStartProcessing();
  const std::vector<Traced> aside =
      Point("DVInPlaceStartProcessing", "dvDelayedReopen=%d dvDelayedReopenPrev=%d\n");
  ASSERT_EQ(aside.size(), 1u);
  // The delayed reopen has moved from the first flag to the second, so the row shows the values
  // after the change.
  EXPECT_EQ(Render(aside[0]), "dvDelayedReopen=0 dvDelayedReopenPrev=1\n");
  // The pointer is saved now because the call below leaves PendingList null, while its row reports
  // the list as it was on entry.
  const void* list = b->PendingList;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(b->DVInPlaceReopenFile(true), 0);
  const std::vector<Traced> entry =
      Point("DVInPlaceReopenFile",
            "finst=%p file=%p PendingList=%p dvDelayedReopen=%d dvDelayedReopenPrev=%d\n");
  ASSERT_EQ(entry.size(), 1u);
  const TraceRecord& r = entry[0].record;
  // Three pointers and two 4-byte flags follow the head: 16 + 24 + 8 = 48 bytes in a 64-bit build.
  ASSERT_EQ(r.size, 16u + 3 * sizeof(void*) + 2 * 4);
  const unsigned char* at = shm.bytes() + r.offset;
  EXPECT_EQ(at[0], 0xBA);
  EXPECT_EQ(at[1], 0xAB);
  EXPECT_EQ(at[2] | (at[3] << 8), static_cast<int>(r.id));
  EXPECT_EQ(at[15], 5);
  const void* pointers[3] = {};
  // The arguments lie one after another in the order of the format, so the three pointers can be
  // copied in one go and the flags start right behind them.
  std::memcpy(pointers, at + 16, sizeof pointers);
  EXPECT_EQ(pointers[0], b);
  EXPECT_EQ(pointers[1], b->m_pFile);
  EXPECT_EQ(pointers[2], list);
  int32_t flags[2] = {};
  std::memcpy(flags, at + 16 + sizeof pointers, sizeof flags);
  // The row is written on entry, before this call delays the reopen again, so the flags are still
  // the 0 and 1 printed above.
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(Point("DVInPlaceReopenFile", "dvDelayedReopen ...\n").size(), 1u);
  EXPECT_EQ(b->PendingList, nullptr);

  // A reopen of the still plain file finds a bad header; the instance stays
  // transparent.
  EXPECT_EQ(a->DVInPlaceReopenFile(true), 1);
  plain.RunAll();
  EXPECT_EQ(a->FIType, FI_Type_Transparent);
  EXPECT_EQ(a->InternalIO, 0);
  std::vector<Traced> all = Records();
  EXPECT_TRUE(Has(all, "HandleReadFileDone", "finst=%p header=%p - bad header\n"));
  // No good header has been read yet: the first instance found plain bytes, and the reopen of the
  // second is still delayed.
  EXPECT_FALSE(Has(all, "HandleReadFileDone", "finst=%p header=%p BL=0x%x FileClosed=%d\n"));

  // Converted, the next server request is held in a new list and starts the
  // delayed reopen; the end of holding gives the request back to the server.
  Convert();
  // The test's one reference is the one the hold carries and the server keeps.
  auto* held = new TestRequest(&plain, &server, "");
  held->finst = b;
  const std::string data = "held";
  int pended = 0;
  // The 4 bytes of data travel with the held request; their length turns up again as DataLen=4
  // when the list is drained.
  b->DVInPlaceServerCheckTransparent(held, reinterpret_cast<const u8*>(data.data()),
                                     static_cast<u32>(data.size()), &pended, 0);
  // Runs the reopen's queued work to its end, after which the held request is handed back.
  plain.RunAll();
  EXPECT_EQ(pended, 1);
  EXPECT_EQ(b->FIType, FI_Type_Compressed);
  ASSERT_EQ(server.dvInPlacePending.size(), 1u);
  all = Records();
  EXPECT_TRUE(Has(all, "DVInPlaceServerCheckTransparent", "PendingList=%p\n"));
  std::vector<std::string> drained;
  // The entry row of the same function starts with "finst=%p file=", so these two prefixes pick
  // out the rows about the pending list: one with the number of requests, then one for the request
  // itself.
  for (const Traced& t : Of(all, "DVInPlaceStopProcessing"))
    if (t.format.rfind("finst=%p DVIP", 0) == 0 || t.format.rfind("DVInPlace req=", 0) == 0)
      drained.push_back(Render(t));
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_NE(drained[0].find(" DVIP stop processing pending reqs=1\n"), std::string::npos)
      << drained[0];
  EXPECT_NE(drained[1].find(" DataLen=4\n"), std::string::npos) << drained[1];
  // The request is not among those TearDown releases, so the reference the server kept is given
  // back here.
  held->Release();
  // The close of the transparent one reports its in-place fields.
  Close(plain, a);
  // Keeps TearDown from closing the freed instance again; the other one is still open and is
  // closed there.
  a = nullptr;
  plain.RunAll();
  EXPECT_TRUE(Has(Records(), "CloseTransparentFile",
                  "req=%p finst=%p file=%p fh=0x%llx-0x%llx InternalIO=%d PendingList=%p "
                  "dvDelayedReopen=%d dvDelayedReopenPrev=%d\n"));
}

}  // namespace
