// The older scope tracer: its lines, call numbering, depth, file and memory
// output, wrap and the countdown after an assertion.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Utils/trq_sequence/SequenceTracer.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/support/TestDir.h"
#include "tests/support/LogLine.h"

namespace {

// Splits on newlines. A final newline adds no empty entry, so the size of the result is the number
// of lines written, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The tracer object lives only for this body, so each call opens and closes one scope and leaves
// one line. With false as the third argument the two values print in decimal.
void Leaf(int n) { SequenceTracer t("Leaf", 10, false, static_cast<u64>(n), 7); }

// The tracer stays alive while both Leaf calls run, which is what puts them one level deeper. With
// true as the third argument the values print in hex: 255 and 16 become ff and 10.
void Branch() {
  SequenceTracer t("Branch", 20, true, 255, 16);
  Leaf(1);
  Leaf(2);
}

// The tracer's settings that the cases change, given back after each one.
class SequenceTracerTest : public ::testing::Test {
 protected:
  // Runs even when a case leaves early through a failed ASSERT, so the changed statics don't leak
  // into the next case.
  ~SequenceTracerTest() override {
    SequenceTracer::MaxTraceFileLines = m_TraceLines;
    SequenceTracer::MaxAssertFileLines = m_AssertLines;
    SeqTracerDefs::SequenceTraceLevel = m_Level;
  }

 private:
  // These initialisers run when the fixture is built, before the case's body, so they hold the
  // values from before the case changed them.
  const int m_TraceLines = SequenceTracer::MaxTraceFileLines;
  const int m_AssertLines = SequenceTracer::MaxAssertFileLines;
  const int m_Level = SeqTracerDefs::SequenceTraceLevel;
};

// The second Branch takes number 2 at the top level, and the numbering of its children starts
// again at 1.
TEST_F(SequenceTracerTest, NumbersCallsByDepth) {
  TestDir dir;
  const std::string path = dir.file("seq.txt");
  SequenceTracer::Start(path.c_str(), 0);
  Branch();
  Branch();
  SequenceTracer::Stop(true);
  EXPECT_EQ(Lines(TestDir::ReadFile(path)), (std::vector<std::string>{
                                                "1. Branch,20 (tid=0 ff 10)",
                                                "\t1.1. Leaf,10 (tid=0 1 7)",
                                                "\t1.2. Leaf,10 (tid=0 2 7)",
                                                "2. Branch,20 (tid=0 ff 10)",
                                                "\t2.1. Leaf,10 (tid=0 1 7)",
                                                "\t2.2. Leaf,10 (tid=0 2 7)",
                                            }));
}

// Passes the remaining depth as the line number, so Nest(13) writes 13 lines, from "Nest,13" at
// the top down to "Nest,1".
void Nest(int depth) {
  SequenceTracer t("Nest", depth, false, 0, 0);
  if (depth > 1) Nest(depth - 1);
}

TEST_F(SequenceTracerTest, DeepLinesAreCutAfterEleven) {
  TestDir dir;
  const std::string path = dir.file("seq.txt");
  SequenceTracer::Start(path.c_str(), 0);
  Nest(13);
  SequenceTracer::Stop(true);
  std::vector<std::string> lines = Lines(TestDir::ReadFile(path));
  ASSERT_EQ(lines.size(), 13u);
  // Index 11 is the twelfth level, where the remaining depth is 13 - 11 = 2. The level below it
  // keeps the same 11 tabs.
  EXPECT_EQ(lines[11], std::string(11, '\t') + "1.1.1.1.1.1.1.1.1.1.1.... Nest,2 (tid=0 0 0)");
  EXPECT_EQ(lines[12], std::string(11, '\t') + "...1.1.1.1.1.1.1.1.1.1.1.... Nest,1 (tid=0 0 0)");
}

TEST_F(SequenceTracerTest, FileWrapsEveryMaxLines) {
  TestDir dir;
  const std::string path = dir.file("seq.txt");
  SequenceTracer::MaxTraceFileLines = 3;
  SequenceTracer::Start(path.c_str(), 0);
  // The fourth line goes back to the start of the file and overwrites the first. Both have the
  // same length, so nothing of the old line is left over.
  for (int k = 1; k <= 4; ++k) Leaf(k);
  SequenceTracer::Stop(true);
  EXPECT_EQ(Lines(TestDir::ReadFile(path)),
            (std::vector<std::string>{"4. Leaf,10 (tid=0 4 7)", "2. Leaf,10 (tid=0 2 7)",
                                      "3. Leaf,10 (tid=0 3 7)"}));
}

TEST_F(SequenceTracerTest, MemoryBufferIsWrittenAtStopAndWraps) {
  TestDir dir;
  const std::string path = dir.file("seq.txt");
  testing::internal::CaptureStdout();
  SequenceTracer::Start(path.c_str(), 1024);
  Leaf(1);  // not started: nothing happens
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Failed to init StreamEx object\n" + UnregisteredThreadText());

  // Each line here is 23 bytes with its newline, so after the first one 1040 - 23 = 1017 bytes
  // remain.
  SequenceTracer::Start(path.c_str(), 1040);
  Leaf(1);
  EXPECT_EQ(TestDir::ReadFile(path), "");  // kept in memory until the stream closes
  Leaf(2);  // the first line left fewer than 1024 bytes: back to the start
  SequenceTracer::Stop(true);
  EXPECT_EQ(TestDir::ReadFile(path), "2. Leaf,10 (tid=0 2 7)\n");
}

TEST_F(SequenceTracerTest, AssertionCountsDownThenStops) {
  TestDir dir;
  const std::string path = dir.file("seq.txt");
  SeqTracerDefs::SequenceTraceLevel = 8;
  SequenceTracer::MaxTraceFileLines = 20003;  // countdown of 3 lines
  SequenceTracer::Start(path.c_str(), 0);
  Leaf(1);
  SequenceTracer::Assert();
  EXPECT_EQ(SequenceTracer::MaxAssertFileLines, 0);
  // Call 1 came before the assertion and calls 2 to 4 use up the countdown, so 5 and 6 are dropped
  // and four lines remain. The file is read without a Stop, so they must already have been written
  // out.
  for (int k = 2; k <= 6; ++k) Leaf(k);
  EXPECT_EQ(Lines(TestDir::ReadFile(path)).size(), 4u);
}

// This case doesn't set the trace level itself. It relies on bit 8 being clear in the level that
// the fixture gives back after other cases.
TEST_F(SequenceTracerTest, WithoutBit8AssertionDoesNothing) {
  TestDir dir;
  const std::string path = dir.file("seq.txt");
  SequenceTracer::Start(path.c_str(), 0);
  EXPECT_EQ(SequenceTracer::MaxAssertFileLines, -2);
  SequenceTracer::Assert();
  for (int k = 1; k <= 3; ++k) Leaf(k);
  SequenceTracer::Stop(true);
  EXPECT_EQ(Lines(TestDir::ReadFile(path)).size(), 3u);
}

}  // namespace
