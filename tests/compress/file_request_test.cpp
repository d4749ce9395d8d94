#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "SysUtils/SysClock.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Format/ProtocolDefs.h"
#include "Compress/Request/RequestList.h"
#include "FileSystem/RevertRequest.h"
#include "Compress/Request/TaskOutputBufferMulti.h"
#include "Compress/Request/TaskOutputBufferSimple.h"
#include "tests/support/StubInstance.h"

namespace {

// The chain walk's internal I/O ends through the instance's StopInternalIO.
using CountingInstance = StubInstance;

// Records the requests a chain walk visits.
class Recorder : public FileRequest::OperationFunc {
 public:
  void operator()(FileRequest* r) override { visited.push_back(r); }
  std::vector<FileRequest*> visited;
};

// A task output that tells when it is deleted.
class OutputProbe : public TaskOutputBufferSimple {
 public:
  explicit OutputProbe(bool* gone) : TaskOutputBufferSimple(0x20000, 0, 0, 0), m_Gone(gone) {}
  ~OutputProbe() override { *m_Gone = true; }

 private:
  bool* m_Gone;
};

RevertRequest* NewRequest(const char* path = "/in/container") {
  return new RevertRequest(nullptr, nullptr, reinterpret_cast<const u8*>(path),
                           static_cast<u32>(std::strlen(path)));
}

}  // namespace

// What a new request's defaults do is guarded elsewhere for: one reference
// (ReferenceCountingDestroysAtZero), no prefix (ChainWalkVisits), the name,
// protocol CIFS and no handle in the log lines
// (FuzzRegressions.LogLinesNameTheRevertRequest), an open connection (every
// in-process revert, e.g. FuzzRegressions.CleanContainerRevertsToItsPlainFile),
// not a duplicate (Lifecycle.AutoReleaseDropsOnlyWhatItMustDrop), the file
// times 1 (OpenRoad.OpenContainerThatDoesNotMatchGetsASecondFile and
// WriteEntry.TheCloseOfAWrittenFileSetsItsTimesFirst), the time stamp
// (FileRequest.NewRequestIsStampedWithTheStoredNow). The rest, whose change
// no other test notices, stay here until a behaviour of theirs is tested:
TEST(FileRequest, NewRequestDefaults) {
  const i64 before = gCounters.FileRequestCount;
  RevertRequest* r = NewRequest();
  EXPECT_EQ(gCounters.FileRequestCount, before + 1);
  EXPECT_EQ(r->WriteSequence, 0xFFFF);
  EXPECT_EQ(r->ActionId, 0xFFFFFFFFu);
  EXPECT_EQ(r->CacheHandle.Priority, 1);
  EXPECT_EQ(r->CacheHandle.FirstPage, nullptr);
  EXPECT_EQ(r->GetStatus(), 0u);
  // The name ends in two zero bytes (the end of a wide name too).
  EXPECT_EQ(r->FileName()[14], 0);
  EXPECT_EQ(r->GetOpenAccessTimeStamp(), 1);
  EXPECT_EQ(r->IsClientConnectionClosed(), 0);
  EXPECT_EQ(r->GetServerID(), 0u);
  EXPECT_EQ(r->Size(), sizeof(RevertRequest));
  r->SetStatus2(7);
  EXPECT_EQ(r->GetStatus(), 7u);
  r->Release();
  EXPECT_EQ(gCounters.FileRequestCount, before);
}

// A new request is stamped with the engine's stored "now", which the program's
// main routine keeps, not with a fresh reading of the clock.
TEST(FileRequest, NewRequestIsStampedWithTheStoredNow) {
  const u32 saved = gSystemClock.m_CurrentMsec;
  const u32 live = gSystemClock.CurrentMsecTime();
  for (const u32 now : {live + 100000u, live - 100000u}) {
    gSystemClock.m_CurrentMsec = now;
    RevertRequest* r = NewRequest();
    EXPECT_EQ(r->ts, now);
    r->Release();
  }
  gSystemClock.m_CurrentMsec = saved;
}

TEST(FileRequest, ReferenceCountingDestroysAtZero) {
  RevertRequest* r = NewRequest();
  const i64 live = gCounters.FileRequestCount;
  EXPECT_EQ(r->AddRef(), 2u);
  EXPECT_EQ(r->AddRef(), 3u);
  EXPECT_EQ(r->Release(), 2u);
  EXPECT_EQ(r->Release(), 1u);
  EXPECT_EQ(gCounters.FileRequestCount, live);
  EXPECT_EQ(r->Release(), 0u);  // destroyed; LeakSanitizer checks the rest
  EXPECT_EQ(gCounters.FileRequestCount, live - 1);
}

TEST(FileRequest, IODataAndFindLogMapOwnership) {
  RevertRequest* r = NewRequest();
  r->ReleaseIOData();  // nothing to free
  r->ReleaseFindLogMap();
  EXPECT_EQ(r->IOData, nullptr);
  r->AllocIOData(100, 16);
  EXPECT_EQ(r->IOLen, 100u);
  EXPECT_EQ(r->IODataHeaderLen, 16u);
  ASSERT_NE(r->IOData, nullptr);
  std::memset(r->IOData - 16, 0xAB, 116);  // the whole allocation is ours
  r->ReleaseIOData();
  EXPECT_EQ(r->IOData, nullptr);
  EXPECT_EQ(r->IOLen, 0u);
  EXPECT_EQ(r->IODataHeaderLen, 0u);

  r->AllocIOData(10, 4);
  r->FindLogMap = new FindLogMapType;
  (*r->FindLogMap)[5] = FindLogInfoStruct{5, 10, 1, 0};
  bool firstGone = false;
  bool secondGone = false;
  const i64 live = gCounters.FileRequestCount;
  r->SetTaskOutput(new OutputProbe(&firstGone));
  r->SetTaskOutput(new OutputProbe(&secondGone));
  EXPECT_TRUE(firstGone) << "a replaced task output is the request's to delete";
  EXPECT_FALSE(secondGone);
  r->AllocTaskInputBuffer(0x20000);
  r->Release();  // frees all of it (LeakSanitizer checks the buffers)
  EXPECT_TRUE(secondGone);
  EXPECT_EQ(gCounters.FileRequestCount, live - 1);
}

TEST(FileRequest, DuplicateSemantics) {
  CountingInstance inst;
  RevertRequest* r = NewRequest();
  r->finst = &inst;
  r->ActionId = 42;
  r->RevertStage = RevertRequest::kStageReading;
  r->WriteBasePos = 4096;
  r->AllocIOData(64, 0);
  r->Operation = 3;
  r->State = 2;
  r->SetStatus(9);

  auto* d = static_cast<RevertRequest*>(r->Duplicate());
  EXPECT_EQ(d->RefCount, 1u);
  EXPECT_EQ(d->finst, &inst);
  EXPECT_EQ(d->ActionId, 42u);
  EXPECT_EQ(d->RevertStage, RevertRequest::kStageReading);
  EXPECT_EQ(d->WriteBasePos, 4096);
  EXPECT_EQ(d->IsDuplicate, 1u);
  EXPECT_EQ(d->FileName(), nullptr);
  EXPECT_EQ(d->FileNameLen(), 0);
  EXPECT_EQ(d->IOData, nullptr);
  EXPECT_EQ(d->Operation, 0);
  EXPECT_EQ(d->State, 0);
  EXPECT_EQ(d->GetStatus(), 0u);
  EXPECT_EQ(d->InputHandle, 0u);
  EXPECT_EQ(d->ReplyStatus, 0);
  d->Release();
  // The original is untouched by the duplicate's end.
  EXPECT_EQ(r->RefCount, 1u);
  EXPECT_EQ(r->IOLen, 64u);
  EXPECT_EQ(r->FileNameLen(), 13);
  r->Release();
}

TEST(FileRequest, ProtocolBlockSize) {
  struct Typed : RevertRequest {
    Typed(int t) : RevertRequest(nullptr, nullptr, nullptr, 0), type(t) {}
    int GetProtocolType() const override { return type; }
    int type;
  };
  for (auto [type, size] : {std::pair{1, 61440u}, {2, 32768u}, {0, 0u}, {3, 0u}}) {
    auto* r = new Typed(type);
    EXPECT_EQ(ProtocolDefs::BlockSize(r->GetProtocolType()), size) << type;
    r->Release();
  }
}

// The walk over a chain a -> n: which requests the operation reaches, by how
// the chain goes on behind a. A prefix stands in front of n: one that exists
// already, one the walk makes (of n's first TaskResult bytes, here none), or
// one whose making failed before, which ends the walk.
TEST(FileRequest, ChainWalkVisits) {
  enum class Next { None, Continues, Existing, ToCreate, Failed };
  struct Case {
    const char* name;
    Next next;
    std::vector<std::string> visited;  // "a", "n", "c" (behind n), "p" (n's prefix)
  } cases[] = {
      {"without next", Next::None, {"a"}},
      // n continues the chain; c, behind it, neither continues nor has a prefix.
      {"continues and stops without prefix", Next::Continues, {"a", "n"}},
      {"existing prefix", Next::Existing, {"a", "p"}},
      {"prefix of zero length made", Next::ToCreate, {"a", "p"}},
      {"prefix that failed before", Next::Failed, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RevertRequest* a = NewRequest();
    RevertRequest* n = nullptr;
    RevertRequest* behind = nullptr;
    RevertRequest* existing = nullptr;
    if (c.next != Next::None) {
      n = NewRequest();
      a->NextChainedRequest = n;  // a holds n's reference
      n->IOPos = 10;
      n->IOLen = 20;
    }
    if (c.next == Next::Continues) {
      behind = NewRequest();
      n->NextChainedRequest = behind;  // n holds its reference
      n->ChainContinues = 1;
    } else if (c.next == Next::Existing) {
      existing = NewRequest();
      n->PrefixDummyRequest = existing;
    } else if (c.next == Next::ToCreate || c.next == Next::Failed) {
      n->PrefixDummyRequest = FileRequest::kPrefixDummyToCreate;
      n->PrefixDummyFailed = c.next == Next::Failed ? 1 : 0;
    }
    const i64 live = gCounters.FileRequestCount;
    Recorder rec;
    a->OperateOnChainedRequests(&rec);

    std::vector<std::string> visited;
    FileRequest* prefix = nullptr;
    for (FileRequest* r : rec.visited) {
      const bool isPrefix = n != nullptr && r == n->PrefixDummyRequest;
      if (isPrefix) prefix = r;
      visited.push_back(r == a ? "a" : r == n ? "n" : r == behind ? "c" : isPrefix ? "p" : "?");
    }
    EXPECT_EQ(visited, c.visited);
    // Only the walk that has to make a prefix makes a request.
    EXPECT_EQ(gCounters.FileRequestCount, live + (c.next == Next::ToCreate ? 1 : 0));
    if (c.next == Next::ToCreate) {
      // A prefix of no bytes: it takes nothing from n and carries no output.
      ASSERT_NE(prefix, nullptr);
      EXPECT_EQ(prefix->IOLen, 0u);
      EXPECT_EQ(prefix->TaskResult, 0xFFFFFFFFu);
      EXPECT_EQ(prefix->TaskOutput, nullptr);
      EXPECT_EQ(n->IOPos, 10);
      EXPECT_EQ(n->IOLen, 20u);
      prefix->Release();  // the walk's reference
      prefix->Release();  // n's reference
    }
    if (c.next == Next::Failed) {
      EXPECT_EQ(n->PrefixDummyRequest, FileRequest::kPrefixDummyToCreate);
    }
    a->Release();  // releases n, which releases what is behind it
    if (existing != nullptr) existing->Release();
  }
}

TEST(FileRequest, ChainCreatesPrefixRequest) {
  CountingInstance inst;
  RevertRequest* a = NewRequest();
  RevertRequest* n = NewRequest();
  a->NextChainedRequest = n;
  n->finst = &inst;
  n->ActionId = 7;
  n->PrefixDummyRequest = FileRequest::kPrefixDummyToCreate;
  u8 input[300] = {};
  n->TaskInputBuffer = input;
  n->TaskInputBufferLen = 300;
  n->TaskInputPos = 1000;
  n->TaskInputBlockID = 12;
  n->IOPos = 5000;
  n->IOLen = 400;
  n->IODoneLen = 33;
  n->TaskResult = 100;
  auto* output = new TaskOutputBufferMulti(512, 0, 0, 0);
  output->bufferLen = 77;
  output->blockPos = 9;
  output->bufferLens = {512};
  n->SetTaskOutput(output);

  Recorder rec;
  a->OperateOnChainedRequests(&rec);
  ASSERT_EQ(rec.visited.size(), 2u);
  FileRequest* d = rec.visited[1];
  EXPECT_NE(d, n);
  EXPECT_EQ(n->PrefixDummyRequest, d);
  EXPECT_EQ(inst.InternalIO, 1);
  EXPECT_EQ(d->RefCount, 2u);
  EXPECT_EQ(d->ParentRequest, n);
  EXPECT_EQ(d->IODone, 1);
  EXPECT_EQ(d->TaskDone, 1);
  EXPECT_EQ(d->ActionId, 7u);
  EXPECT_EQ(d->IsDuplicate, 1u);
  EXPECT_EQ(d->TaskInputBlockID, 12u);
  EXPECT_EQ(d->IOPos, 5000);
  EXPECT_EQ(d->IODoneLen, 33u);
  EXPECT_EQ(d->IOLen, 100u);
  EXPECT_EQ(d->TaskResult, 100u);
  EXPECT_EQ(d->TaskInputBuffer, input);
  EXPECT_EQ(d->TaskInputPos, 1000);
  // n moved past the prefix.
  EXPECT_EQ(n->IODoneLen, 0u);
  EXPECT_EQ(n->TaskInputPos, 1100);
  EXPECT_EQ(n->TaskInputBuffer, input + 100);
  EXPECT_EQ(n->TaskInputBufferLen, 200u);
  EXPECT_EQ(n->TaskResult, 0u);
  EXPECT_EQ(n->IOPos, 5100);
  EXPECT_EQ(n->IOLen, 300u);
  // The prefix's output borrows n's buffers.
  auto* copy = dynamic_cast<TaskOutputBufferMulti*>(d->TaskOutput);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ownedSize, 0u);
  EXPECT_EQ(copy->buffers, output->buffers);
  EXPECT_EQ(copy->bufferLen, 77u);
  EXPECT_EQ(copy->blockPos, 9u);
  EXPECT_EQ(copy->bufferLens, output->bufferLens);

  // A second walk reuses the prefix instead of making another.
  Recorder again;
  a->OperateOnChainedRequests(&again);
  ASSERT_EQ(again.visited.size(), 2u);
  EXPECT_EQ(again.visited[1], d);
  EXPECT_EQ(inst.InternalIO, 1);

  d->Release();  // the walk's reference
  d->Release();  // n's reference; the borrowing copy frees no buffer
  a->Release();
}

TEST(FileRequest, PrefixMarkerIsTheLow32BitValue) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(FileRequest::kPrefixDummyToCreate),
            std::uintptr_t{0xFFFFFFFFu});
}

TEST(RequestList, PushTakesReferenceDestroyReleasesNone) {
  RevertRequest* r = NewRequest();
  {
    RequestList list;
    list.push_front_addref(r);
    list.push_front_addref(r);
    EXPECT_EQ(r->RefCount, 3u);
    EXPECT_EQ(list.size(), 2u);
  }
  EXPECT_EQ(r->RefCount, 3u);
  r->Release();
  r->Release();
  r->Release();
}

TEST(TaskOutputBuffer, SimpleBuffer) {
  TaskOutputBufferSimple none(0, 0, 0, 4000);
  EXPECT_FALSE(none.hasBuffer());
  EXPECT_EQ(none.dataAtPos(5), nullptr);
  EXPECT_EQ(none.bufferLen, 4000u);
  TaskOutputBufferSimple owned(0x20000, 0, 0, 0);
  ASSERT_TRUE(owned.hasBuffer());
  EXPECT_EQ(owned.dataAtPos(0x1FFFF), owned.buffer + 0x1FFFF);
}

TEST(TaskOutputBuffer, MultiBufferAddressing) {
  TaskOutputBufferMulti empty(0, 0, 0, 0);
  EXPECT_FALSE(empty.hasBuffer());
  EXPECT_EQ(empty.uniformSize, TaskOutputBufferMulti::kNotUniform);
  EXPECT_EQ(empty.spare, 0u);

  TaskOutputBufferMulti one(512, 0, 512, 0);
  ASSERT_TRUE(one.hasBuffer());
  EXPECT_EQ(one.blockPos, 512u);
  EXPECT_EQ(one.dataAtPos(0), one.buffers[0]);
  EXPECT_EQ(one.dataAtPos(511), one.buffers[0] + 511);

  // Buffers of differing sizes: 10, 20, 5.
  TaskOutputBufferMulti mixed(10, 0, 0, 35);
  mixed.buffers.push_back(new u8[20]);
  mixed.buffers.push_back(new u8[5]);
  mixed.bufferLens = {10, 20, 5};
  struct Case {
    u32 pos;
    size_t buffer;
    u32 offset;
  } mixedCases[] = {{0, 0, 0}, {9, 0, 9}, {10, 1, 0}, {29, 1, 19}, {30, 2, 0}, {34, 2, 4}};
  for (const Case& c : mixedCases)
    EXPECT_EQ(mixed.dataAtPos(c.pos), mixed.buffers[c.buffer] + c.offset) << c.pos;
  EXPECT_EQ(mixed.dataAtPos(40), nullptr);  // past the last buffer: refused, not a crash

  // Uniform buffers: a first of 100, then 64 each.
  TaskOutputBufferMulti uniform(100, 0, 0, 0);
  for (int i = 0; i < 3; ++i) uniform.buffers.push_back(new u8[64]);
  uniform.bufferLens = {100};
  uniform.uniformSize = 64;
  Case uniformCases[] = {{99, 0, 99}, {100, 1, 0}, {163, 1, 63}, {164, 2, 0}, {291, 3, 63}};
  for (const Case& c : uniformCases)
    EXPECT_EQ(uniform.dataAtPos(c.pos), uniform.buffers[c.buffer] + c.offset) << c.pos;
  EXPECT_EQ(uniform.dataAtPos(292), nullptr);

  // A borrowing copy frees nothing: the original still owns its buffers.
  TaskOutputBufferMulti* copy = mixed.BorrowingCopy();
  EXPECT_EQ(copy->ownedSize, 0u);
  EXPECT_EQ(copy->dataAtPos(30), mixed.buffers[2]);
  delete copy;
  mixed.buffers[2][4] = 1;  // still valid memory
}
