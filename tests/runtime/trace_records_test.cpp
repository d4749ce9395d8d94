// Trace records as the trace points write them, read back from the shared trace
// area with the test decoder: the gate, the typed, format-driven and text record
// formats byte for byte, the wrap of the cyclic area, scopes and the system
// log's trace copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Utils/PrintLog.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestShm.h"
#include "SysUtils/ThrID2Indx.h"
#include "tests/support/TraceDecoder.h"
#include "Utils/trq_sequence/TracePoint.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"
#include "tests/support/PrintLogScope.h"

namespace {

static_assert(sizeof(void*) == 8, "these tests expect a 64-bit build");
// long is 8 bytes on Linux and 4 on Windows; the records carry this build's width.
constexpr int kLong = static_cast<int>(sizeof(long));

// In the two binary modes the object starts with a header section of this many bytes and the
// records follow it, so test objects are sized as kArea plus the room for records. Text mode has
// no such section and writes from offset 0.
constexpr size_t kArea = 800000;
using Bytes = std::vector<unsigned char>;

// Appends the low `width` bytes of the value, lowest byte first: 65000 in 4 bytes becomes E8 FD 00
// 00. Negative values come in as two's complement.
void Put(Bytes& out, unsigned long long value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Builds the 16-byte record head: 2 marker bytes, point id (2), indent level (1), sequence number
// (8), thread index (2) and argument count (1). The arguments follow directly, so a record of one
// unsigned takes 20 bytes.
Bytes Head(unsigned id, unsigned level, unsigned long long seq, unsigned thread, unsigned count) {
  Bytes b = {0xBA, 0xAB};
  Put(b, id, 2);
  Put(b, level, 1);
  Put(b, seq, 8);
  Put(b, thread, 2);
  Put(b, count, 1);
  return b;
}

Bytes At(const TestShm& shm, size_t offset, size_t length) {
  return Bytes(shm.bytes() + offset, shm.bytes() + offset + length);
}

bool AllZero(const TestShm& shm, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (shm.bytes()[i] != 0) return false;
  return true;
}

// The tracer is one global object, so TearDown stops it and clears the option bits that the next
// case would otherwise inherit. The modes passed to Start are 3 for typed, 1 for format-driven and
// 0 for text records.
class TraceRecordsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gl_TRQSeqTracer.stop();
    SeqTracerDefs::SequenceTraceLevel = 0;
  }
  // Sets the tracer up on the object in the given mode with these levels.
  void Start(const TestShm& shm, int mode, const char* levels = "LOGFS=255") {
    ASSERT_NE(shm.bytes(), nullptr);
    ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                   levels, mode),
              1);
  }
  // The decoder over the object's header section.
  TraceDecoder Decoder(const TestShm& shm) {
    // The header section is read at this moment, and a point is listed there once it has fired, so
    // call this after the trace points under test.
    TraceDecoder d;
    EXPECT_TRUE(d.ParseHeader(shm.bytes(), shm.size())) << d.error();
    return d;
  }
  // Ids are given at run time, so expected records look theirs up by function and format. A
  // missing point fails the test and yields 0.
  unsigned IdOf(const TraceDecoder& d, const char* function, const char* format) {
    const TracePointLine* p = d.FindPoint(function, format);
    EXPECT_NE(p, nullptr) << function << " " << format;
    return p ? static_cast<unsigned>(p->id) : 0;
  }
};

// A point fires when its threshold is at most its group's level: with LOGFS at 100, threshold 100
// fires and 150 does not, and LOGBUF, which is given no level, stays off even at 1. TRQ_DETAIL
// needs the option bit as well. The counter in the lambda shows whether the argument was
// evaluated.
TEST_F(TraceRecordsTest, PointsThatDoNotFireEvaluateNoArgument) {
  gl_TRQSeqTracer.set("LOGFS=100");
  int calls = 0;
  auto arg = [&calls] {
    ++calls;
    return 7u;
  };
  TRQ_MSG(LOGFS, 150, "v=%u\n", arg());
  TRQ_MSG(LOGBUF, 1, "v=%u\n", arg());
  TRQ_DETAIL(LOGFS, 50, "v=%u\n", arg());  // option bit 2 is clear
  EXPECT_EQ(calls, 0);
  TRQ_MSG(LOGFS, 100, "v=%u\n", arg());
  EXPECT_EQ(calls, 1);
  SeqTracerDefs::SequenceTraceLevel = 2;
  TRQ_DETAIL(LOGFS, 100, "v=%u\n", arg());
  TRQ_DETAIL(LOGFS, 200, "v=%u\n", arg());
  EXPECT_EQ(calls, 2);
  for (int threshold : {1, 50, 100}) EXPECT_TRUE(trq::PointOn(LOGFS, threshold));
  for (int threshold : {150, 200, 255}) EXPECT_FALSE(trq::PointOn(LOGFS, threshold));
}

void BlockPoint(unsigned block) { TRQ_MSG(LOGFS, 100, "BlockID=%u\n", block); }

TEST_F(TraceRecordsTest, TypedRecordOfOneUnsigned) {
  TestShm shm(kArea + 4096);
  Start(shm, 3);
  BlockPoint(5);
  BlockPoint(0xA1B2C3D4u);
  TraceDecoder d = Decoder(shm);
  const unsigned id = IdOf(d, "BlockPoint", "BlockID=%u\n");
  Bytes expected = Head(id, 0, 1, 0, 1);
  Put(expected, 5, 4);
  Bytes second = Head(id, 0, 2, 0, 1);
  Put(second, 0xA1B2C3D4u, 4);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(At(shm, kArea, 40), expected);
  EXPECT_TRUE(AllZero(shm, kArea + 40, shm.size()));
  EXPECT_EQ(gl_TRQSeqTracer.buffer().writePosition(), static_cast<i64>(kArea + 40));
  std::vector<TraceRecord> records = d.Records(shm.bytes(), shm.size());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(d.Render(records[1]), "BlockID=2712847316\n");
}

// One point with every kind of argument the engine passes.
void EveryKind(int* object, char* buffer) {
  unsigned char uc = 200;
  bool b = true;
  unsigned short us = 65000;
  int i = -5;
  unsigned u = 4000000000u;
  long l = -3;
  unsigned long ul = 1ul << (8 * kLong - 1);  // the top bit of this build's long
  long long ll = -(1ll << 40);
  unsigned long long ull = ~0ull;
  const char* text = "abc";
  const char* none = nullptr;
  double f = -3.7;
  size_t z = 12345;
  TRQ_MSG(LOGFS, 255,
          "uc=%u b=%d us=%u i=%d u=%u l=%ld ul=%lu ll=%lld ull=%llu s=%s n=%s p=%p o=%p f=%.1f "
          "z=%zu\n",
          uc, b, us, i, u, l, ul, ll, ull, text, none, buffer, object, f, z);
}

// The argument bytes both binary modes must write for EveryKind. Types narrower than int take 4
// bytes, long takes this build's width, and pointers, size_t and long long take 8. A string is a
// 2-byte length and its characters without a terminating zero, and a null string has length 0. The
// char* printed with %p is stored as an address, not as text.
Bytes EveryKindArgs(int* object, char* buffer) {
  Bytes a;
  Put(a, 200, 4);
  Put(a, 1, 4);
  Put(a, 65000, 4);
  Put(a, static_cast<unsigned>(-5), 4);
  Put(a, 4000000000u, 4);
  Put(a, static_cast<unsigned long long>(-3ll), kLong);
  Put(a, 1ull << (8 * kLong - 1), kLong);
  Put(a, static_cast<unsigned long long>(-(1ll << 40)), 8);
  Put(a, ~0ull, 8);
  Put(a, 3, 2);
  a.insert(a.end(), {'a', 'b', 'c'});
  Put(a, 0, 2);
  Put(a, reinterpret_cast<uintptr_t>(buffer), 8);
  Put(a, reinterpret_cast<uintptr_t>(object), 8);
  // A double is stored as an 8-byte integer without its fraction: -3.7 becomes -3, which is why
  // the rendered text says -3.0.
  Put(a, static_cast<unsigned long long>(-3ll), 8);
  Put(a, 12345, 8);
  return a;
}

TEST_F(TraceRecordsTest, BothBinaryModesEncodeAtThisBuildsWidths) {
  int object = 0;
  char buffer[8] = "xyz";
  for (int mode : {3, 1}) {
    SCOPED_TRACE(mode);
    TestShm shm(kArea + 4096);
    Start(shm, mode);
    EveryKind(&object, buffer);
    TraceDecoder d = Decoder(shm);
    ASSERT_EQ(d.points().size(), 1u);
    const unsigned id = static_cast<unsigned>(d.points().begin()->first);
    Bytes expected = Head(id, 0, 1, 0, 15);
    Bytes args = EveryKindArgs(&object, buffer);
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(At(shm, kArea, expected.size()), expected);
    EXPECT_TRUE(AllZero(shm, kArea + expected.size(), shm.size()));
    TraceRecord r;
    ASSERT_TRUE(d.DecodeAt(shm.bytes(), shm.size(), kArea, &r)) << d.error();
    char printed[512];
    std::snprintf(printed, sizeof printed,
                  "uc=200 b=1 us=65000 i=-5 u=4000000000 l=-3 ul=%lu ll=%lld ull=%llu s=abc n= "
                  "p=%p o=%p f=-3.0 z=12345\n",
                  1ul << (8 * kLong - 1), -(1ll << 40), ~0ull, static_cast<void*>(buffer),
                  static_cast<void*>(&object));
    EXPECT_EQ(d.Render(r), printed);
    gl_TRQSeqTracer.stop();
  }
}

// There is one code per conversion: the argument's width of 4 or 8 bytes, 1024 for a string, 9 for
// floating point. Flags, field width and precision do not change it, %hhu and %hd give 4 because
// such arguments are promoted to int, and %% takes no argument and gives no code.
TEST_F(TraceRecordsTest, FormatParserCodes) {
  struct Case {
    const char* format;
    std::vector<int> codes;
  } cases[] = {
      {"BlockID=%u\n", {4}},
      {"%lld %llu %llx %ld %lu %zu %jd %td", {8, 8, 8, kLong, kLong, 8, 8, 8}},
      {"%p %s %c %hhu %hd %-08.3x", {8, 1024, 4, 4, 4, 4}},
      {"%.1f%%", {9}},
      {"100%% done %%", {}},
      {"%e %G %a", {9, 9, 9}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TRQ_SeqHeader::formatLine(c.format)->codes, c.codes) << c.format;
  EXPECT_TRUE(TRQ_SeqHeader::formatLine(nullptr)->codes.empty());
  EXPECT_EQ(TRQ_SeqHeader::formatLine("%d")->id, -1);
}

// In the 200-byte area the eighth record finds 60 bytes left at offset 140 and fits; the ninth
// finds 40 at offset 160 and goes to offset 0, over record 1. Reading the area then gives 9,
// followed by 2 to 8.
TEST_F(TraceRecordsTest, TypedRestartLeavesTheTailAsItWas) {
  TestShm shm(kArea + 200);
  Start(shm, 3);
  for (unsigned k = 1; k <= 9; ++k) BlockPoint(k);
  // Eight 20-byte records fit (each needs 52 bytes of room); the ninth restarts.
  EXPECT_EQ(gl_TRQSeqTracer.buffer().wrapCount(), 1);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().writePosition(), static_cast<i64>(kArea + 20));
  TraceDecoder d = Decoder(shm);
  std::vector<TraceRecord> records = d.Records(shm.bytes(), shm.size());
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].sequence, 9u);
  EXPECT_EQ(d.Render(records[0]), "BlockID=9\n");
  for (unsigned k = 1; k < 8; ++k) EXPECT_EQ(records[k].sequence, k + 1);
  EXPECT_TRUE(AllZero(shm, kArea + 160, kArea + 200));
}

void TextPoint(const char* text) { TRQ_MSG(LOGFS, 100, "%s", text); }

// This mode needs more room than the typed one: in the 300-byte area a 20-byte record is written
// with 140 bytes left, but with 64 or 120 left it restarts the area after filling the rest with
// zeros. The fill wipes remains of older records, such as the second text record's bytes from 180
// to 236.
TEST_F(TraceRecordsTest, FormatDrivenZeroFillsShortTailsAndRetriesCutRecords) {
  TestShm shm(kArea + 300);
  Start(shm, 1);
  const std::string hundred(100, 'x');
  TextPoint(hundred.c_str());  // 118 bytes at 0
  TextPoint(hundred.c_str());  // 118 bytes at 118
  BlockPoint(3);               // 64 bytes left: zero-filled, restart, at 0
  EXPECT_TRUE(AllZero(shm, kArea + 236, kArea + 300));
  EXPECT_EQ(gl_TRQSeqTracer.buffer().wrapCount(), 1);
  for (unsigned k = 4; k <= 11; ++k) BlockPoint(k);  // at 20 .. 160
  EXPECT_EQ(gl_TRQSeqTracer.buffer().writePosition(), static_cast<i64>(kArea + 180));
  EXPECT_FALSE(AllZero(shm, kArea + 180, kArea + 236));  // the second text record's tail
  BlockPoint(12);                                        // 120 bytes left
  EXPECT_TRUE(AllZero(shm, kArea + 180, kArea + 300));
  EXPECT_EQ(gl_TRQSeqTracer.buffer().wrapCount(), 2);
  TraceDecoder d = Decoder(shm);
  std::vector<TraceRecord> records = d.Records(shm.bytes(), shm.size());
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[0].sequence, 12u);
  EXPECT_EQ(records[8].sequence, 11u);

  // 140 bytes left for a 158-byte record: its cut copy stays, the record goes to 0.
  gl_TRQSeqTracer.stop();
  Start(shm, 1);
  for (unsigned k = 1; k <= 8; ++k) BlockPoint(k);
  // The record takes 16 + 2 + 140 = 158 bytes. After eight 20-byte records it starts at 160, where
  // just its head stays, followed by zeros; the full record at offset 0 keeps sequence number 9.
  const std::string long140(140, 'y');
  TextPoint(long140.c_str());
  d = Decoder(shm);
  const unsigned id = IdOf(d, "TextPoint", "%s");
  EXPECT_EQ(At(shm, kArea + 160, 16), Head(id, 0, 9, 0, 1));
  EXPECT_TRUE(AllZero(shm, kArea + 176, kArea + 300));
  TraceRecord r;
  ASSERT_TRUE(d.DecodeAt(shm.bytes(), shm.size(), kArea, &r)) << d.error();
  EXPECT_EQ(r.sequence, 9u);
  EXPECT_EQ(r.args[0].text, long140);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().writePosition(), static_cast<i64>(kArea + 158));
  EXPECT_EQ(gl_TRQSeqTracer.buffer().wrapCount(), 1);
}

// The length field has 2 bytes, so 65535 is the longest string it can express. The record then
// takes 65553 bytes, which the 200000-byte area holds without a restart.
TEST_F(TraceRecordsTest, StringsAreCutTo65535Bytes) {
  const std::string big(70000, 'q');
  for (int mode : {3, 1}) {
    SCOPED_TRACE(mode);
    TestShm shm(kArea + 200000);
    Start(shm, mode);
    TextPoint(big.c_str());
    TraceDecoder d = Decoder(shm);
    TraceRecord r;
    ASSERT_TRUE(d.DecodeAt(shm.bytes(), shm.size(), kArea, &r)) << d.error();
    EXPECT_EQ(r.args[0].text, big.substr(0, 65535));
    EXPECT_EQ(r.size, 16u + 2u + 65535u);
    gl_TRQSeqTracer.stop();
  }
}

TEST_F(TraceRecordsTest, TextRecordsAndTheirWrap) {
  TestShm shm(200);
  Start(shm, 0);
  const std::string first(100, 'a');
  TextPoint(first.c_str());
  const std::string text0(reinterpret_cast<const char*>(shm.bytes()));
  TraceTextPrefix p;
  ASSERT_TRUE(TraceDecoder::ParseTextPrefix(text0, &p)) << text0;
  EXPECT_EQ(p.indent, 0);
  EXPECT_EQ(p.sequence, 1u);
  EXPECT_EQ(p.function, "TextPoint");
  EXPECT_EQ(p.thread, 0);
  EXPECT_EQ(p.rest, first);
  const std::string prefix = " 1. TextPoint," + std::to_string(p.line) + " tid=0 ";
  ASSERT_EQ(text0, prefix + first);
  const size_t pos1 = text0.size();

  // The next prefix still fits at the end, its message does not: the message
  // goes to offset 0 and the cut text stays behind the prefix.
  const size_t room = 199 - pos1;
  // Ten characters more than fit behind the prefix, which is equally long for numbers 1 and 2.
  // With a 24-character prefix, for example, the first text ends at 124, room is 75 and this
  // message has 61 characters: 50 of them stay at the end, closed by a zero at 198, and the whole
  // message is written at offset 0 without a prefix.
  const std::string second(room - prefix.size() + 10, 'b');
  TextPoint(second.c_str());
  const std::string prefix2 = " 2. TextPoint," + std::to_string(p.line) + " tid=0 ";
  const std::string tail(reinterpret_cast<const char*>(shm.bytes() + pos1));
  EXPECT_EQ(tail, prefix2 + second.substr(0, room - prefix2.size() - 1));
  EXPECT_EQ(shm.bytes()[198], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shm.bytes())), second);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().writePosition(), static_cast<i64>(second.size()));
  EXPECT_EQ(gl_TRQSeqTracer.buffer().wrapCount(), 1);
  EXPECT_EQ(shm.bytes()[199], 0);  // the last byte is never written
}

void Inner(bool early) {
  TRQ_SCOPE(LOGFS, 1);
  TRQ_MSG(LOGFS, 1, "inner\n");
  if (early) return;
  TRQ_MSG(LOGFS, 1, "inner-late\n");
}

void Outer() {
  TRQ_SCOPE(LOGFS, 100);
  TRQ_MSG(LOGFS, 1, "outer\n");
  Inner(true);
  TRQ_MSG(LOGFS, 1, "outer-after\n");
  Inner(false);
}

TEST_F(TraceRecordsTest, ScopesIndentAndUnindentOnEveryPath) {
  TestShm shm(kArea + 4096);
  Start(shm, 3);
  Outer();
  TRQ_MSG(LOGFS, 1, "after\n");
  EXPECT_EQ(gl_TRQSeqTracer.buffer().indentLevel(0), 0);
  TraceDecoder d = Decoder(shm);
  std::vector<TraceRecord> records = d.Records(shm.bytes(), shm.size());
  ASSERT_EQ(records.size(), 9u);
  const char* functions[] = {"Outer", "Outer", "Inner", "Inner",   "Outer",
                             "Inner", "Inner", "Inner", "TestBody"};
  // A scope record carries the level in force before the scope opens, and messages inside carry
  // one more: Outer's scope is at 0, its messages at 1, Inner's scope at 1 and its messages at 2.
  // Leaving a scope writes no record, on the early return as well.
  const unsigned levels[] = {0, 1, 1, 2, 1, 1, 2, 2, 0};
  const char* texts[] = {"",        "outer\n",      "",       "inner\n", "outer-after\n", "",
                         "inner\n", "inner-late\n", "after\n"};
  for (size_t k = 0; k < records.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(d.Point(static_cast<int>(records[k].id))->function, functions[k]);
    EXPECT_EQ(records[k].level, levels[k]);
    EXPECT_EQ(d.Render(records[k]), texts[k]);
    if (texts[k][0] == '\0') {
      EXPECT_EQ(records[k].size, 16u);
      EXPECT_EQ(records[k].count, 0u);
    }
  }
}

void Deep(int depth, int* levelSeen) {
  TRQ_SCOPE(LOGFS, 1);
  // The call is made while this scope is still open, so all the scopes of the recursion are open
  // together when the innermost message is written.
  if (depth > 1) return Deep(depth - 1, levelSeen);
  *levelSeen = gl_TRQSeqTracer.buffer().indentLevel(0);
  TRQ_MSG(LOGFS, 1, "deep\n");
}

TEST_F(TraceRecordsTest, DeepScopesAreCappedAtTenInRecords) {
  for (int mode : {0, 3}) {
    SCOPED_TRACE(mode);
    TestShm shm(kArea + 4096);
    Start(shm, mode);
    int level = 0;
    Deep(12, &level);
    // The counter itself is not capped, so twelve exits bring it back to exactly 0. The limit
    // applies to what is written: the twelfth scope record, at level 11, and the message, at level
    // 12, both carry 10.
    EXPECT_EQ(level, 12);
    EXPECT_EQ(gl_TRQSeqTracer.buffer().indentLevel(0), 0);
    if (mode == 0) {
      // Twelve scope records, then the message at level 12.
      std::string all(reinterpret_cast<const char*>(shm.bytes()));
      const size_t at = all.find(" 13. Deep,");
      ASSERT_NE(at, std::string::npos);
      const size_t start = all.rfind('\n', at) + 1;
      EXPECT_EQ(all.substr(start, at - start), std::string(10, '\t') + "...");
    } else {
      TraceDecoder d = Decoder(shm);
      std::vector<TraceRecord> records = d.Records(shm.bytes(), shm.size());
      ASSERT_EQ(records.size(), 13u);
      EXPECT_EQ(records[11].level, 10u);
      EXPECT_EQ(records[12].level, 10u);
      EXPECT_EQ(d.Render(records[12]), "deep\n");
    }
    gl_TRQSeqTracer.stop();
  }
}

// Indent levels are kept for thread indexes up to 63. Beyond that, entering the scope prints an
// error and counts nothing, so the message inside carries level 0 where it would otherwise carry
// 1. The record still names the true thread index.
TEST_F(TraceRecordsTest, ThreadsBeyondIndex63CarryLevelZero) {
  TestShm shm(kArea + 4096);
  Start(shm, 3);
  std::string printed;
  testing::internal::CaptureStdout();
  // Indexes are given once per process: the worker registers until it has
  // one beyond 63 (64 in a fresh process).
  unsigned index = 0;
  std::thread worker([&index] {
    while (ThrID2Indx::geti() < 64) ThrID2Indx::seti();
    index = ThrID2Indx::geti();
    TRQ_SCOPE(LOGFS, 1);
    TRQ_MSG(LOGFS, 1, "late\n");
  });
  worker.join();
  // The error text may still sit in the C library's buffer; it must be flushed before the capture
  // is read.
  std::fflush(stdout);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("ERROR incTab,593: thread ID(" + std::to_string(index) + ") is wrong.\n"),
            std::string::npos);
  TraceDecoder d = Decoder(shm);
  std::vector<TraceRecord> records = d.Records(shm.bytes(), shm.size());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].thread, index);
  EXPECT_EQ(records[1].level, 0u);
}

void CountPoint(unsigned thread, unsigned k) { TRQ_MSG(LOGFS, 100, "thread=%u k=%u\n", thread, k); }

TEST_F(TraceRecordsTest, RecordsOfSeveralThreadsNeverInterleave) {
  // Room for 2000 records of 24 bytes (16 for the head, 4 for each argument) and 4096 bytes to
  // spare, so the area does not restart and overwrite the first ones.
  TestShm shm(kArea + 4 * 500 * 24 + 4096);
  Start(shm, 3);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < 4; ++t) {
    workers.emplace_back([t] {
      ThrID2Indx::seti();
      for (unsigned k = 0; k < 500; ++k) CountPoint(t, k);
    });
  }
  for (std::thread& w : workers) w.join();
  TraceDecoder d = Decoder(shm);
  std::vector<TraceRecord> records = d.Records(shm.bytes(), shm.size());
  ASSERT_EQ(records.size(), 2000u);
  std::vector<unsigned> next(4, 0);
  std::vector<unsigned> indexOf(4, 0);
  for (size_t i = 0; i < records.size(); ++i) {
    const TraceRecord& r = records[i];
    // The number must match the position in the area: if a record's number and place were not
    // taken as one step, number 6 could land in front of number 5.
    ASSERT_EQ(r.sequence, i + 1);
    const unsigned t = static_cast<unsigned>(r.args[0].value);
    ASSERT_LT(t, 4u);
    ASSERT_EQ(r.args[1].value, next[t]++);  // each thread's records in its own order
    if (indexOf[t] == 0) indexOf[t] = r.thread;
    EXPECT_EQ(r.thread, indexOf[t]);
  }
}

// Adds a real text log to the tracer fixture, since LogMsg writes to both. The inherited TearDown
// stops the tracer before these members are destroyed.
class TraceCopyTest : public TraceRecordsTest {
  // The engine settings and the text log a case changes go back when it ends
  // (declared first: they go last).
  EngineSettingsScope settingsAsFound;
  PrintLogScope logAsFound;

 protected:
  void SetUp() override {
    dir.UseAsLogDir();
    ASSERT_TRUE(InitLog("Revert.log"));
  }
  TestDir dir;
};

// A message is copied into the trace when its level is within its group's trace level, here 1 for
// LOGBUF and none for LOGFS. LogMsgNoAlloc leaves no copy in this mode, so one record remains. The
// copied text has no time stamp, and its newline comes from the point's format.
TEST_F(TraceCopyTest, LogMsgWithinTheGroupTraceLevelIsCopied) {
  TestShm shm(kArea + 4096);
  Start(shm, 3, "LOGBUF=1");
  gSysLog.LogMsg(LOGBUF, LOG_ERROR, 3525, "Failed to start '%s' thread. \n", "ReadCache");
  gSysLog.LogMsg(LOGFS, LOG_ERROR, 1001, "not traced\n");
  gSysLog.LogMsgNoAlloc(LOGBUF, LOG_ERROR, 3526, "typed mode: no copy\n");
  TraceDecoder d = Decoder(shm);
  std::vector<TraceRecord> records = d.Records(shm.bytes(), shm.size());
  ASSERT_EQ(records.size(), 1u);
  const TracePointLine* p = d.Point(static_cast<int>(records[0].id));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->function, "LogMsg");
  EXPECT_EQ(p->format, "%s\n");
  EXPECT_EQ(records[0].args[0].text,
            MsgHead(3525, "LOGBUF", "Error") + "Failed to start 'ReadCache' thread. ");
}

TEST_F(TraceCopyTest, LogMsgNoAllocIsCopiedInTextModeOnly) {
  TestShm shm(4096);
  Start(shm, 0, "LOGBUF=1");
  gSysLog.LogMsgNoAlloc(LOGBUF, LOG_ERROR, 3526, "text mode copy\n");
  // Without a header section the text starts at offset 0 and is read up to the first zero byte.
  // Here the newline belongs to the copied text itself.
  const std::string text(reinterpret_cast<const char*>(shm.bytes()));
  TraceTextPrefix p;
  ASSERT_TRUE(TraceDecoder::ParseTextPrefix(text, &p)) << text;
  EXPECT_EQ(p.function, "LogMsgNoAlloc");
  EXPECT_EQ(p.rest, MsgHead(3526, "LOGBUF", "Error") + "text mode copy\n");
}

}  // namespace
