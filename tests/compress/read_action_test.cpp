// The action tracker's actions of a read and of the segment's close, read
// back from a typed trace area: at LOGFS trace level 255 a read starts
// "ReadFile pos=%lld len=%u" (the index load nesting inside it) and ends it
// with its outcome; at levels 100 to 254 only the outcome is traced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "Compress/Segment/FileSegment.h"
#include "Utils/ActionTracker.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/compress/read_road_fixture.h"
#include "tests/support/TestShm.h"
#include "tests/support/TraceDecoder.h"

namespace {

// Gives the address as lower-case hex digits with no 0x prefix, because the expected texts place
// it directly after "context=".
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

class ReadActions : public ::testing::Test {
 protected:
  // Called once the environment is built, and in the close case after a first read, so that the
  // records hold only the actions of the call under test.
  void StartTrace(const char* levels) {
    ASSERT_NE(shm.bytes(), nullptr);
    ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                   levels, 3),
              1);
  }
  // Runs before the fixture's members are destroyed, so the tracer has stopped by the time its
  // shared memory goes.
  void TearDown() override { gl_TRQSeqTracer.stop(); }

  // The records of the functions named, as text, without their action ids
  // (they count on over the cases of one process); the names show the
  // nesting.
  std::vector<std::string> Records(const std::vector<std::string>& functions) {
    // A new decoder parses the area on each call, so a case can ask for several sets of functions
    // while the trace is still running.
    TraceDecoder d;
    EXPECT_TRUE(d.ParseHeader(shm.bytes(), shm.size())) << d.error();
    std::vector<std::string> out;
    for (const TraceRecord& r : d.Records(shm.bytes(), shm.size())) {
      // A record whose id has no trace point gives null here and is skipped.
      const TracePointLine* point = d.Point(static_cast<int>(r.id));
      if (point != nullptr &&
          std::find(functions.begin(), functions.end(), point->function) != functions.end())
        out.push_back(
            std::regex_replace(d.Render(r), std::regex("actid=[0-9]+ parentid=[0-9]+ "), ""));
    }
    return out;
  }

  // The read's outcome records (its action's end texts written as records).
  std::vector<std::string> Outcomes() {
    std::vector<std::string> out;
    // Records of this function that contain "req=" are not outcomes and are dropped, as are empty
    // ones.
    for (const std::string& r : Records({"ProceedReadFile"}))
      if (!r.empty() && r.find("req=") == std::string::npos) out.push_back(r);
    return out;
  }

  // `damage` is pasted into the Python call right after `plain`, so a non-empty value has to bring
  // its own leading comma, as in ", damage='eob'".
  std::vector<u8> Container(const std::vector<u8>& plain, const std::string& damage = "") {
    TestDir::WriteFile(dir.file("plain.bin"), std::string(plain.begin(), plain.end()));
    std::vector<u8> image;
    BuildContainer(dir,
                   "plain = open('" + HostPath(dir.file("plain.bin")) +
                       "', 'rb').read()\nimg, lay = build_from_plain(plain" + damage + ")\n",
                   &image);
    return image;
  }

  TestDir dir;
  TestShm shm{TraceDecoder::kRecordArea + 400000};
};

TEST_F(ReadActions, ReadStartsAndEndsItsActionAtLevel255) {
  dir.UseAsLogDir();
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(30000, 3);
  ReadEnv env(dir, Container(plain));
  env.req->ActionId = 0;  // a request under the root action
  StartTrace("LOGFS=255 LOGUTIL=150");
  // Nothing has opened the file before, so this read also loads the index, which is where the
  // nested ReadIndex action comes from.
  const DataServer::Reply r = env.Read(0, 30000);
  EXPECT_EQ(r.status, 1);
  // Ending the read gives the request its former action id back, and no action may stay active.
  EXPECT_EQ(env.req->ActionId, 0u);
  EXPECT_EQ(gActionTracker.activeActionCount(), 0);
  const std::string req = Hex(env.req);
  const std::string read = "ReadFile pos=0 len=30000";
  // The order shows the nesting: ReadIndex is spawned second and ended first. Both actions run on
  // the same request, so the inner end names that request as its parent context, while the outer
  // one returns to the root with parentctx=0.
  EXPECT_EQ(
      Records({"spawn", "endAction"}),
      (std::vector<std::string>{"action-spawn context=" + req + " [MAIN]-->[" + read + "]\n",
                                "action-spawn context=" + req + " [" + read + "]-->[ReadIndex]\n",
                                "action-end context=" + req + " parentctx=" + req +
                                    " [ReadIndex : finished ReadIndex]-->[" + read + "]\n",
                                "action-end context=" + req + " parentctx=0 [" + read +
                                    " : read succeeded]-->[MAIN]\n"}));
  // At this level the outcome is the end text of the action, so it does not appear as a record of
  // its own.
  EXPECT_EQ(Outcomes(), std::vector<std::string>{});
}

TEST_F(ReadActions, FailedReadEndsWithItsOutcome) {
  dir.UseAsLogDir();
  ASSERT_TRUE(InitLog("Revert.log"));
  ReadCacheScope cache;
  const std::vector<u8> plain = MakePlain(30000, 19);
  std::vector<u8> image = Container(plain);
  // Block 0's stream from its middle on is zeros: it inflates short.
  std::fill(image.begin() + 512 + 1500, image.begin() + 512 + 4096, 0);
  ReadEnv env(dir, image);
  env.req->ActionId = 0;
  StartTrace("LOGFS=255 LOGUTIL=150");
  EXPECT_EQ(env.Read(0, 65536).status, 0);
  const std::vector<std::string> records = Records({"endAction"});
  // Stops the case here if nothing was traced, since back() needs a non-empty vector.
  ASSERT_FALSE(records.empty());
  // Only the last record is compared: the index load ends its own action earlier, and the read's
  // end must come after it.
  EXPECT_EQ(records.back(), "action-end context=" + Hex(env.req) +
                                " parentctx=0 [ReadFile pos=0 len=65536 : uncompress error]-->"
                                "[MAIN]\n");
  EXPECT_EQ(gActionTracker.activeActionCount(), 0);
}

TEST_F(ReadActions, BelowLevel255OnlyTheOutcomeIsTraced) {
  dir.UseAsLogDir();
  ReadCacheScope cache;
  ReadEnv env(dir, Container(MakePlain(30000, 3)));
  env.req->ActionId = 0;
  StartTrace("LOGFS=100 LOGUTIL=150");
  EXPECT_EQ(env.Read(0, 30000).status, 1);
  // No action is spawned or ended at this level, so the outcome can only come from the plain
  // record checked next.
  EXPECT_TRUE(Records({"spawn", "endAction"}).empty());
  EXPECT_EQ(Outcomes(), (std::vector<std::string>{"read succeeded"}));
}

TEST_F(ReadActions, SegmentCloseStartsAndEndsItsAction) {
  dir.UseAsLogDir();
  ASSERT_TRUE(InitLog("Revert.log"));
  ReadCacheScope cache;
  ReadEnv env(dir, Container(MakePlain(3000, 3)));
  // This read makes the file create its segment and load its index before tracing starts, so
  // neither shows up among the close records.
  EXPECT_EQ(env.Read(0, 3000).status, 1);
  FileSegment* segment = env.file->segment;
  ASSERT_NE(segment, nullptr);
  // Its close handlers only count, which leaves the instance and the file for the environment's
  // destructor to delete.
  CloseCountingServer server;
  // The close gets a request of its own, so the environment's request keeps its server and state.
  // It is released at the end, after the last check that reads it.
  auto* close = new TestRequest(&env.storage, &server, "f.cmp");
  close->finst = env.finst;
  close->ActionId = 0;
  StartTrace("LOGFS=255 LOGUTIL=150");
  segment->CloseFile(close);
  const std::string req = Hex(close);
  char file[32];
  // The form of %p depends on the C runtime, so the expected name is printed with the same format
  // instead of through Hex.
  std::snprintf(file, sizeof file, "%p",
                static_cast<void*>(env.file));  // as the C runtime prints it
  const std::string name = std::string("CloseFile file=") + file;
  // The end text repeats the whole action name after "finished", file pointer included.
  EXPECT_EQ(Records({"spawn", "endAction"}),
            (std::vector<std::string>{"action-spawn context=" + req + " [MAIN]-->[" + name + "]\n",
                                      "action-end context=" + req + " parentctx=0 [" + name +
                                          " : finished " + name + "]-->[MAIN]\n"}));
  EXPECT_EQ(close->ActionId, 0u);
  EXPECT_EQ(server.closes, 1);
  close->Release();
}

}  // namespace
