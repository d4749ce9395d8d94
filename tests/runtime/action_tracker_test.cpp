// The action tracker's table and the trace records it writes, read back from a
// typed-mode trace area.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Utils/ActionTracker.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/support/TestShm.h"
#include "tests/support/TraceDecoder.h"

namespace {

// Plain hex digits without "0x", as the records print a context; a null pointer gives "0".
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Gives each case a fresh tracker and a trace area of its own, with the global tracer writing into
// it at LOGUTIL level 150, where the tracker's records appear. Cases act through Start() and
// End(), then compare the text that Records() decodes.
class ActionTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(shm.bytes(), nullptr);
    ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                   "LOGUTIL=150", 3),
              1);
  }
  // The tracer is global but the area belongs to the fixture, so tracing ends before shm is
  // destroyed.
  void TearDown() override { gl_TRQSeqTracer.stop(); }

  // The tracker's records so far, as text.
  std::vector<std::string> Records() {
    // Decodes the area from its beginning on each call, so the result holds the records of the
    // whole case, not just those since the last call.
    TraceDecoder d;
    EXPECT_TRUE(d.ParseHeader(shm.bytes(), shm.size())) << d.error();
    std::vector<std::string> out;
    for (const TraceRecord& r : d.Records(shm.bytes(), shm.size())) {
      // Selects by the function that wrote the trace point. Error records pass too, since they
      // come from the same functions.
      const std::string& f = d.Point(static_cast<int>(r.id))->function;
      if (f == "spawn" || f == "endAction" || f == "dumpActiveActions") out.push_back(d.Render(r));
    }
    return out;
  }

  // `id` goes in as the parent's id and comes back as the new action's id; when the parent is not
  // found it keeps its value.
  void Start(unsigned& id, void* context, const char* text, int line = 10) {
    ActionTracker::Params p;
    p.line = line;
    p.function = "ReadFile";
    tracker.spawn(p.multiArgStart(id, context, "%s", text));
  }
  // `id` goes in as the action to end and comes back as its parent's id, so one variable can
  // follow a nested chain down and up again.
  void End(unsigned& id, void* context, const char* text) {
    ActionTracker::Params p;
    p.line = 20;
    p.function = "ReadFile";
    tracker.endAction(p.multiArgEnd(id, context, "%s", text));
  }

  TestShm shm{800000 + 65536};
  // A table of its own: the process's (gActionTracker) keeps what other cases
  // left in it.
  ActionTracker tracker;
  // Only their addresses matter, as two distinct contexts.
  int request1 = 0, request2 = 0;
};

// One variable walks the chain 0, 1, 2, 1, 0. The root, id 0, is the parent of the first action
// but is not counted as active.
TEST_F(ActionTrackerTest, NestedActionsStartAndEnd) {
  unsigned id = 0;
  ActionTracker::Params p;
  p.line = 7;
  p.function = "ReadFile";
  tracker.spawn(p.multiArgStart(id, &request1, "ReadFile pos=%lld len=%u", 0ll, 65536u));
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(tracker.activeActionCount(), 1);
  Start(id, &request2, "ReadIndex");
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(tracker.activeActionCount(), 2);
  End(id, &request2, "finished ReadIndex");
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(tracker.activeActionCount(), 1);
  End(id, &request1, "read succeeded");
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(tracker.activeActionCount(), 0);
  tracker.dumpActiveActions();  // only the root is left: nothing
  const std::string c1 = Hex(&request1), c2 = Hex(&request2);
  EXPECT_EQ(Records(),
            (std::vector<std::string>{
                "action-spawn actid=1 parentid=0 context=" + c1 +
                    " [MAIN]-->[ReadFile pos=0 len=65536]\n",
                "action-spawn actid=2 parentid=1 context=" + c2 +
                    " [ReadFile pos=0 len=65536]-->[ReadIndex]\n",
                "action-end actid=2 parentid=1 context=" + c2 + " parentctx=" + c1 +
                    " [ReadIndex : finished ReadIndex]-->[ReadFile pos=0 len=65536]\n",
                "action-end actid=1 parentid=0 context=" + c1 +
                    " parentctx=0 [ReadFile pos=0 len=65536 : read succeeded]-->[MAIN]\n",
            }));
}

// Action 1 ends while its child 2 is still running. It stays in the count until 2 ends, and then
// both go at once, taking the count from 2 to 0.
TEST_F(ActionTrackerTest, EndedParentLivesUntilItsLastChild) {
  unsigned a = 0;
  Start(a, &request1, "one");
  // A copy, so that the child starts under action 1 while `a` still holds 1 for ending it.
  unsigned b = a;
  Start(b, &request2, "two");
  ASSERT_EQ(a, 1u);
  ASSERT_EQ(b, 2u);
  End(a, nullptr, "end one");
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(tracker.activeActionCount(), 2);
  tracker.dumpActiveActions();
  End(b, nullptr, "end two");
  // The parent's id is handed back although that action is gone by now, which gives the calls
  // below a stale id to try.
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(tracker.activeActionCount(), 0);
  // Starting from or ending an ended action finds nothing and changes nothing.
  Start(b, &request1, "from ended");
  EXPECT_EQ(b, 1u);
  End(b, nullptr, "again");
  EXPECT_EQ(b, 1u);
  std::vector<std::string> records = Records();
  // Two spawns, the end of 1, one status line, the end of 2 and two errors.
  ASSERT_EQ(records.size(), 7u);
  // End() was given a null context, so the address here is the one stored when the action was
  // spawned.
  EXPECT_EQ(records[2], "action-end actid=1 parentid=0 context=" + Hex(&request1) +
                            " parentctx=0 [one : end one]-->[MAIN]\n");
  // The dump lists only action 2: the ended parent is still counted but gets no status line.
  EXPECT_EQ(records[3],
            "action-status id=2 active=1 context=" + Hex(&request2) + " children=0 desc=[two]\n");
  EXPECT_EQ(records[4], "action-end actid=2 parentid=1 context=" + Hex(&request2) +
                            " parentctx=" + Hex(&request1) + " [two : end two]-->[one]\n");
  EXPECT_EQ(records[5],
            "ActionError: could not find action id 1. Context=" + Hex(&request1) + "\n");
  EXPECT_EQ(records[6], "ActionError: could not find action id 1. Context=0\n");
}

// Ending the root writes a record but does not remove it, so a later start from 0 still works and
// gets id 1. The failed start from an unknown id uses up no number.
TEST_F(ActionTrackerTest, RootAndUnknownIds) {
  unsigned root = 0;
  End(root, nullptr, "end root");
  EXPECT_EQ(root, 0u);
  unsigned none = 0xFFFFFFFFu;
  Start(none, &request1, "ReadFile pos=0 len=1", 42);
  End(none, &request1, "read failed");
  EXPECT_EQ(none, 0xFFFFFFFFu);
  EXPECT_EQ(tracker.activeActionCount(), 0);
  tracker.dumpActiveActions();      // no action was ever started: nothing
  Start(root, &request1, "after");  // the root is still there
  EXPECT_EQ(root, 1u);
  EXPECT_EQ(Records(),
            (std::vector<std::string>{
                "action-end actid=0 parent=(nil) context=0 [MAIN : end root]-->[None]\n",
                "ActionError unknown actid=ffffffff func=ReadFile line=42 context=" +
                    Hex(&request1) + "\n",
                "ActionError: could not find action id 4294967295. Context=0\n",
                "action-spawn actid=1 parentid=0 context=" + Hex(&request1) + " [MAIN]-->[after]\n",
            }));
}

// Descriptions are cut to 511 characters, and the dump goes by id rather than by nesting: 1, 2, 3,
// although 3 is a child of 1.
TEST_F(ActionTrackerTest, LongNamesAndDumpOrder) {
  const std::string longText(600, 'n');
  unsigned a = 0, b = 0;
  Start(a, &request1, longText.c_str());
  Start(b, &request2, "second");
  // `a` holds 1 here, so this third action becomes a child of the first, which then reports
  // children=1.
  Start(a, nullptr, "child of first");
  tracker.dumpActiveActions();
  std::vector<std::string> records = Records();
  // Three spawn records come first, so the status lines begin at index 3.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[3], "action-status id=1 active=1 context=" + Hex(&request1) +
                            " children=1 desc=[" + longText.substr(0, 511) + "]\n");
  EXPECT_EQ(records[4], "action-status id=2 active=1 context=" + Hex(&request2) +
                            " children=0 desc=[second]\n");
  EXPECT_EQ(records[5], "action-status id=3 active=1 context=0 children=0 desc=[child of first]\n");
}

// Lowering the level silences the records only: ids are still handed out and the count still
// returns to 0.
TEST_F(ActionTrackerTest, BelowLevel150TheTableChangesWithoutRecords) {
  gl_TRQSeqTracer.set("LOGUTIL=100");
  unsigned id = 0;
  Start(id, &request1, "quiet");
  EXPECT_EQ(id, 1u);
  End(id, &request1, "done");
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(tracker.activeActionCount(), 0);
  // Records() also checks the area's header, so an unreadable area fails the case instead of
  // passing as an empty list.
  EXPECT_TRUE(Records().empty());
}

}  // namespace
