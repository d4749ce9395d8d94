// The trace points and actions of the segment's read, close, truncate and
// write roads, read back from a typed trace area: which points write at which
// LOGFS level and option bits, the entry records' indentation, the points that
// share a format, the decompression task's points around its inflate calls,
// the action starts and ends and their records below the highest level, and a
// few records byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Compress/Format/FileStates.h"
#include "Compress/Request/TracePointer.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Segment/SegmentPoint.h"
#include "Utils/ActionTracker.h"
#include "Utils/trq_sequence/CyclicBuffer.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "Utils/trq_sequence/TabulationHelper.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "tests/compress/read_road_fixture.h"
#include "tests/support/HostCommand.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestShm.h"
#include "tests/support/TraceDecoder.h"

namespace {

// One decoded trace record joined with the point that wrote it. The function and format are copied
// from the decoder's point table, since the raw record carries just the point's id. An empty
// format marks an entry record, the kind a function writes on being entered.
struct Record {
  TraceRecord raw;
  std::string function;
  std::string format;
  std::string text;  // rendered
};

// Fixture that runs the tracer into a shared memory area of its own and decodes that area
// afterwards. Tests build their file and environment first, then call Start, run the operation,
// and read the result with All, so the records of the preparation stay out. The static helpers
// narrow the list that All returns by function, format prefix, label or point id.
class SegmentTrace : public ::testing::Test {
 protected:
  void SetUp() override { dir.UseAsLogDir(); }
  void TearDown() override {
    // gtest calls TearDown before it destroys the fixture's members, so the tracer stops while the
    // area it writes to still exists. The option bits live outside the fixture and would otherwise
    // carry over into the next test.
    gl_TRQSeqTracer.stop();
    SeqTracerDefs::SequenceTraceLevel = 0;
  }

  // Starts the tracer in typed mode with these group levels and option bits.
  void Start(const std::string& levels, int options) {
    ASSERT_NE(shm.bytes(), nullptr);
    // The option bits are set before init, so they hold from the first record on. Both ASSERTs
    // leave Start alone when they fail, because gtest's fatal checks return from the enclosing
    // function.
    SeqTracerDefs::SequenceTraceLevel = options;
    ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                   levels.c_str(), 3),
              1);
  }

  // Decodes the whole area anew on each call, so a later call returns the earlier records again
  // together with the new ones. A test that runs two operations must subtract the first result or
  // clear the area in between.
  std::vector<Record> All() {
    std::vector<Record> out;
    EXPECT_TRUE(decoder.ParseHeader(shm.bytes(), shm.size())) << decoder.error();
    for (const TraceRecord& r : decoder.Records(shm.bytes(), shm.size())) {
      const TracePointLine* point = decoder.Point(static_cast<int>(r.id));
      // A record whose id has no entry in the point table is skipped, as it has neither a function
      // nor a format to filter on.
      if (point == nullptr) continue;
      out.push_back({r, point->function, point->format, decoder.Render(r)});
    }
    return out;
  }
  // The records of `function` whose format starts with `prefix` (an empty
  // prefix: entry records only).
  static std::vector<Record> Of(const std::vector<Record>& all, const std::string& function,
                                const std::string& prefix) {
    std::vector<Record> out;
    for (const Record& r : all) {
      if (r.function != function) continue;
      // rfind with start position 0 can match at the front alone, which makes it a prefix test.
      // The empty prefix needs its own branch: it would otherwise match each format instead of
      // just the empty ones.
      if (prefix.empty() ? r.format.empty() : r.format.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }
  // The records of the points around the decompression task's inflate calls
  // with this label.
  static std::vector<Record> Labelled(const std::vector<Record>& all, const std::string& label) {
    std::vector<Record> out;
    // These points carry twelve arguments: three addresses, then the label at index 3 and a number
    // at 4. The tests also read the stream's name at 5, its address at 6, total_out at 10 and rc
    // at 11. The size is checked first, so that args[3] is not read from a shorter record.
    for (const Record& r : Of(all, "TaskUncompressLogBlock", "req=%p finst=%p file=%p %s=%d"))
      if (r.raw.args.size() == 12 && r.raw.args[3].text == label) out.push_back(r);
    return out;
  }
  // Repeated hits of one point collapse to a single id, so the size of the set tells how many
  // different points wrote, not how often.
  static std::set<unsigned> Ids(const std::vector<Record>& records) {
    std::set<unsigned> ids;
    for (const Record& r : records) ids.insert(r.raw.id);
    return ids;
  }
  // Indentation is kept per thread; this reads the level of the calling thread, so it reflects
  // work done on the test's own thread.
  static int Indent() {
    return gl_TRQSeqTracer.buffer().indentLevel(CyclicBuffer::CurrentThreadIndex());
  }

  // Builds a container image from a Python fragment. The plain bytes go to a file first, because
  // the line put in front of `body` reads them back into the variable `plain` that the fragment
  // works with.
  std::vector<u8> Container(const std::vector<u8>& plain, const std::string& body) {
    TestDir::WriteFile(dir.file("plain.bin"), std::string(plain.begin(), plain.end()));
    std::vector<u8> image;
    BuildContainer(dir,
                   "plain = open('" + HostPath(dir.file("plain.bin")) + "', 'rb').read()\n" + body,
                   &image);
    return image;
  }
  std::vector<u8> GapsContainer() { return Container(MakePlain(20000, 7), kOverwrittenLogsScript); }
  std::vector<u8> Plain30000() {
    return Container(MakePlain(30000, 3), "img, lay = build_from_plain(plain)\n");
  }

  TestDir dir;
  // The record area starts at kRecordArea, so 4000000 bytes are left for the records of one test.
  TestShm shm{TraceDecoder::kRecordArea + 4000000};
  TraceDecoder decoder;
};

// Plain hexadecimal without a 0x prefix, the form in which action records print their context. It
// differs from the %p texts used for the other points.
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// --- The gates -------------------------------------------------------------

struct GateRow {
  int level;
  int options;
};

// Runs one read per row and compares what was written with the row's LOGFS level and option bits.
// Expectations are written as comparisons with the level, so a single body serves rows on both
// sides of a threshold.
class ReadGates : public SegmentTrace, public ::testing::WithParamInterface<GateRow> {};

// One read of a file of three blocks at each level: what writes, and that the
// thread's indentation is where it was.
TEST_P(ReadGates, EachPointWritesFromItsLevelOn) {
  const GateRow row = GetParam();
  ReadCacheScope cache;
  ReadEnv env(dir, Plain30000());
  // With an id of 0 the read's action starts from MAIN at level 255. The check after the read
  // wants the 0 back, so an action that was started must also have restored the request's id.
  env.req->ActionId = 0;
  Start("LOGFS=" + std::to_string(row.level) + " LOGUTIL=150", row.options);
  // Taken after Start and compared after the read: a path that raises the level without lowering
  // it again would shift the records of whatever the thread does next.
  const int before = Indent();
  ASSERT_EQ(env.Read(0, 30000).status, 1);
  EXPECT_EQ(Indent(), before);
  EXPECT_EQ(env.req->ActionId, 0u);
  const std::vector<Record> all = All();
  const int level = row.level;
  // Bit 2 switches the decompression task's points. They need the bit and the level together: at
  // level 200 with options 0 they stay silent.
  const bool detail = (row.options & 2) != 0;
  if (level == 0) {
    // Only the tracer's own copy of its settings.
    for (const Record& r : all) EXPECT_EQ(r.function, "SysLogMsg") << r.text;
    for (const auto& point : decoder.points()) EXPECT_EQ(point.second.function, "SysLogMsg");
    return;
  }
  EXPECT_EQ(!Of(all, "ProceedReadFile", "").empty(), level >= 1);
  EXPECT_EQ(!Of(all, "ProceedPendingBlockReadFile", "").empty(), level >= 1);
  EXPECT_EQ(!Of(all, "AddRef", "req=%p RefCount=%u").empty(), level >= 1);
  EXPECT_EQ(!Of(all, "ProceedReadFile", "req=%p finst=%p file=%p segment=%p DiskFileSize").empty(),
            level >= 100);
  EXPECT_EQ(!Of(all, "ProceedReadFile", "pend-new ").empty(), level >= 200);
  EXPECT_EQ(!Of(all, "TaskUncompressLogBlock", "req=%p finst=%p file=%p segment=%p TaskOutBufLen")
                 .empty(),
            detail && level >= 100);
  EXPECT_EQ(!Labelled(all, "uncmplog").empty(), detail && level >= 200);
  // The outcome is a record of its own from 100 to 254 only. At 255 the same text travels in the
  // action's end record, which is counted below, so it does not appear twice.
  EXPECT_EQ(Of(all, "ProceedReadFile", "read succeeded").size(),
            level >= 100 && level <= 254 ? 1u : 0u);
  // Start and end are counted by their text, because spawn and endAction serve other actions too.
  // The position and length in the text tie them to this read.
  size_t starts = 0, ends = 0;
  for (const Record& r : Of(all, "spawn", "action-spawn"))
    if (r.text.find("-->[ReadFile pos=0 len=30000]") != std::string::npos) ++starts;
  for (const Record& r : Of(all, "endAction", "action-end"))
    if (r.text.find("[ReadFile pos=0 len=30000 : read succeeded]") != std::string::npos) ++ends;
  EXPECT_EQ(starts, level >= 255 ? 1u : 0u);
  EXPECT_EQ(ends, level >= 255 ? 1u : 0u);
  for (const Record& r : all) {
    EXPECT_LE(r.raw.level, 10u);
    // The entry record raises the indentation, so each later record of the same function must
    // stand at least one level in. Entry records are left out, as they are written before the
    // raise and may stand at 0.
    if (r.function == "ProceedReadFile" && !r.format.empty()) {
      EXPECT_GE(r.raw.level, 1u) << r.text;
    }
  }
}

// The pairs 99/100, 199/200 and 254/255 sit directly on both sides of a threshold. Levels 100, 200
// and 255 run with and without bit 2, which separates the effect of the level from that of the
// option.
INSTANTIATE_TEST_SUITE_P(Levels, ReadGates,
                         ::testing::Values(GateRow{0, 2}, GateRow{1, 2}, GateRow{49, 0},
                                           GateRow{50, 2}, GateRow{99, 2}, GateRow{100, 0},
                                           GateRow{100, 2}, GateRow{199, 2}, GateRow{200, 0},
                                           GateRow{200, 2}, GateRow{254, 2}, GateRow{255, 0},
                                           GateRow{255, 2}),
                         [](const ::testing::TestParamInfo<GateRow>& info) {
                           // gtest accepts only letters, digits and underscores in these names and
                           // wants them unique, hence both numbers in the form Level100Options2.
                           return "Level" + std::to_string(info.param.level) + "Options" +
                                  std::to_string(info.param.options);
                         });

// --- Indentation -----------------------------------------------------------

TEST_F(SegmentTrace, AThreadAt1023IsNeitherRaisedNorLoweredAndRecordsShowAtMost10) {
  ReadCacheScope cache;
  ReadEnv env(dir, Plain30000());
  Start("LOGFS=200", 2);
  std::vector<std::unique_ptr<TabulationHelper>> raised;
  for (int i = 0; i < 1023; ++i) {
    // Each helper raises the level by one and lowers it again when destroyed, so the helpers are
    // kept in a vector to hold the thread at 1023 during the read.
    raised.push_back(std::make_unique<TabulationHelper>());
    raised.back()->incTab(&gl_TRQSeqTracer.buffer());
  }
  ASSERT_EQ(Indent(), 1023);
  ASSERT_EQ(env.Read(0, 30000).status, 1);
  // At the limit a raise has no effect, so its matching lowering must have none either. If only
  // the raise were skipped, the read would leave the thread below 1023.
  EXPECT_EQ(Indent(), 1023);
  const std::vector<Record> all = All();
  ASSERT_FALSE(all.empty());
  // The record shows at most 10 although the thread's real level is 1023: the cap applies to what
  // is written, not to the counter.
  for (const Record& r : all) EXPECT_EQ(r.raw.level, 10u) << r.text;
  raised.clear();
  EXPECT_EQ(Indent(), 0);
}

// A waiter proceeded by its reader returns at once: its entry record is
// written, and the indentation falls back.
TEST_F(SegmentTrace, AnEntryRecordThatReturnsEarlyLowersTheIndentationAgain) {
  ReadCacheScope cache;
  ReadEnv env(dir, Plain30000());
  // This read runs before Start: it leaves the file with a segment to call directly, and its own
  // records stay out of the area.
  ASSERT_EQ(env.Read(0, 100).status, 1);
  Start("LOGFS=100", 0);
  env.req->InPendingResume = 1;
  env.file->segment->ProceedPendingBlockReadFile(env.req, 1);
  EXPECT_EQ(Indent(), 0);
  const std::vector<Record> all = All();
  const std::vector<Record> entry = Of(all, "ProceedPendingBlockReadFile", "");
  ASSERT_EQ(entry.size(), 1u);
  // The entry record is written before the raise and so stands at 0; the point after it stands at
  // 1. With the final level of 0 this shows one raise and one lowering.
  EXPECT_EQ(entry[0].raw.level, 0u);
  const std::vector<Record> point =
      Of(all, "ProceedPendingBlockReadFile", "req=%p finst=%p file=%p segment=%p BlockID=%u");
  ASSERT_EQ(point.size(), 1u);
  EXPECT_EQ(point[0].raw.level, 1u);
}

// --- The read's catalogue --------------------------------------------------

// A read without a log in its range and a read with a gap before a log.
TEST_F(SegmentTrace, TheTwoLogGapPointsOfAReadHaveTheirOwnIds) {
  ReadCacheScope cache;
  const std::vector<u8> image = GapsContainer();
  ReadEnv env(dir, image);
  Start("LOGFS=200", 0);
  EXPECT_EQ(env.Read(4000, 4000).status, 1);
  EXPECT_EQ(env.Read(8000, 4000).status, 1);
  const std::vector<Record> gaps = Of(All(), "ProceedReadFile", "Log-Gap ");
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_NE(gaps[0].raw.id, gaps[1].raw.id);
  EXPECT_EQ(gaps[0].format, gaps[1].format);
  char pointer[32];
  // The expected text is built with %p as well, because the C standard leaves the printed form of
  // a pointer to the implementation.
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(env.req));
  const std::string req = std::string("req=") + pointer;
  // No log in [4000, 8000): block and position 0, the whole request a gap.
  EXPECT_NE(gaps[0].text.find("LogBlockID=0 LogBlockPos=0 GapLen=4000\n"), std::string::npos)
      << gaps[0].text;
  // [8000, 10000) before the log at 10000, which lies in block 0 behind the
  // first log and the two log headers.
  EXPECT_NE(gaps[1].text.find("LogBlockID=0 LogBlockPos=3032 GapLen=2000\n"), std::string::npos)
      << gaps[1].text;
  EXPECT_EQ(gaps[0].text.rfind("Log-Gap " + req + " ", 0), 0u) << gaps[0].text;
}

// Block 0's stream from its middle on is zeros: inflate fails there.
TEST_F(SegmentTrace, AnInflateErrorBelowLevel200WritesOnlyTheErrorPoints) {
  ASSERT_TRUE(InitLog("Revert.log"));
  ReadCacheScope cache;
  std::vector<u8> image = Plain30000();
  // Zeroes image bytes 2012 to 4607. Block 0 begins at byte 512, so the first 1500 bytes of its
  // stream stay intact and inflate gets some way before it fails.
  std::fill(image.begin() + 512 + 1500, image.begin() + 512 + 4096, 0);
  ReadEnv env(dir, image);
  env.req->ActionId = 0;
  // Level 150 lies below the 200 that the points around each call need, while bit 2 is set. What
  // the task writes about inflate here therefore comes from its error points.
  Start("LOGFS=150", 2);
  EXPECT_EQ(env.Read(0, 65536).status, 0);
  const std::vector<Record> all = All();
  const std::vector<Record> error = Of(all, "TaskUncompressLogBlock", "req=%p Inflate Error 7: ");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_NE(error[0].text.find(" rc=-3 ReadBlockID=0\n"), std::string::npos) << error[0].text;
  EXPECT_TRUE(Labelled(all, "uncmplog").empty());
  EXPECT_TRUE(Labelled(all, "uncmplog2").empty());
  const std::vector<Record> failed = Labelled(all, "uncmplog-error");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].raw.args[4].value, 7777u);
  EXPECT_EQ(failed[0].raw.args[5].text, "strmd");
  // Arguments are held as unsigned values, so rc is cast back to int before the comparison. In
  // zlib -3 is Z_DATA_ERROR, the code for a corrupt stream.
  EXPECT_EQ(static_cast<int>(failed[0].raw.args[11].value), -3);
  EXPECT_EQ(Of(all, "TaskUncompressLogBlock", "req=%p strmd.total_out=%u").size(), 1u);
  EXPECT_EQ(Of(all, "ProceedReadFile", "read-inflate-failed ").size(), 1u);
  EXPECT_EQ(Of(all, "ProceedReadFile", "uncompress error").size(), 1u);
}

// Each call has its point before it and one after it: "uncmplog2" when it
// went on, "uncmplog-error" when it failed (a block's stream that stops short
// of the block's end check meets the bytes behind it).
TEST_F(SegmentTrace, AtLevel200EveryInflateCallIsTracedBeforeAndAfter) {
  ReadCacheScope cache;
  ReadEnv env(dir, Plain30000());
  Start("LOGFS=200", 2);
  EXPECT_EQ(env.Read(0, 30000).status, 1);
  const std::vector<Record> calls =
      Of(All(), "TaskUncompressLogBlock", "req=%p finst=%p file=%p %s=%d");
  ASSERT_FALSE(calls.empty());
  // The loop takes records two at a time, as before and after one call. That relies on the calls
  // not interleaving, which the equal stream address at index 6 checks for each pair.
  ASSERT_EQ(calls.size() % 2, 0u);
  size_t went = 0;
  for (size_t i = 0; i < calls.size(); i += 2) {
    const std::vector<TraceArg>& before = calls[i].raw.args;
    const std::vector<TraceArg>& after = calls[i + 1].raw.args;
    EXPECT_EQ(before[3].text, "uncmplog");
    EXPECT_EQ(before[4].value, 7777u);
    EXPECT_EQ(before[5].text, "strmd");
    EXPECT_EQ(before[6].value, after[6].value);  // the stream
    EXPECT_EQ(before[11].value, 0u);             // rc
    EXPECT_NE(calls[i].raw.id, calls[i + 1].raw.id);
    // Less or equal, not less: a call may consume input without producing output, and total_out
    // then stays the same.
    EXPECT_LE(before[10].value, after[10].value);  // total_out
    if (after[3].text == "uncmplog2") {
      ++went;
      EXPECT_EQ(after[11].value, 0u);
    } else {
      EXPECT_EQ(after[3].text, "uncmplog-error");
      EXPECT_NE(after[11].value, 0u);
    }
  }
  EXPECT_GT(went, 0u);
}

// Blocks in normal and in padding mode are inflated by calls of their own,
// each with points of its own.
TEST_F(SegmentTrace, EachInflateCallHasPointsOfItsOwn) {
  ReadCacheScope cache;
  ReadEnv normal(dir, Plain30000());
  const std::vector<u8> padded =
      Container(MakePlain(30000, 5), "img, lay = build_from_plain(plain, padding=True)\n");
  ReadEnv padding(dir, padded);
  Start("LOGFS=200", 2);
  EXPECT_EQ(normal.Read(0, 30000).status, 1);
  const std::set<unsigned> first = Ids(Labelled(All(), "uncmplog"));
  EXPECT_EQ(padding.Read(0, 30000).status, 1);
  // The area was not cleared, so this list still contains the points of the normal read. Erasing
  // their ids leaves those that only the padded read reached.
  std::set<unsigned> second = Ids(Labelled(All(), "uncmplog"));
  for (unsigned id : first) second.erase(id);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second.size(), 1u);
}

// The padding header in front of block 0's first chunk, as found, and with
// the largest valid length and one beyond it.
TEST_F(SegmentTrace, PaddingHeaderOkIsOneExactlyUpTo131072) {
  ASSERT_TRUE(InitLog("Revert.log"));
  const std::vector<u8> base =
      Container(MakePlain(30000, 5), "img, lay = build_from_plain(plain, padding=True)\n");
  // The length is a 20-bit little-endian number: two whole bytes and the low four bits of the
  // third.
  const u32 found = static_cast<u32>(base[513] | base[514] << 8 | (base[515] & 0x0F) << 16);
  ASSERT_GT(found, 0u);
  for (const u32 len : {found, 131072u, 131073u}) {
    SCOPED_TRACE(len);
    // Tracer stopped and area zeroed before each round, so that headers[0] is the header of this
    // length and not one left by the round before.
    gl_TRQSeqTracer.stop();
    std::memset(shm.bytes(), 0, shm.size());
    ReadCacheScope cache;
    std::vector<u8> image = base;
    // The new length is written low byte first: 131072 becomes 00 00 02 and 131073 becomes 01 00
    // 02. The third byte is overwritten whole, so its upper four bits are cleared too.
    image[513] = static_cast<u8>(len);
    image[514] = static_cast<u8>(len >> 8);
    image[515] = static_cast<u8>(len >> 16);
    image[516] = 0;
    ReadEnv env(dir, image);
    Start("LOGFS=200", 2);
    // The status is not checked, since the header's record is wanted for the invalid length as
    // well.
    env.Read(0, 4096);
    const std::vector<Record> headers = Of(All(), "TaskUncompressLogBlock", "Padding PH magic=");
    ASSERT_FALSE(headers.empty());
    const Record& first = headers[0];
    ASSERT_EQ(first.raw.args.size(), 4u);
    EXPECT_EQ(first.raw.args[0].value, 0u);
    EXPECT_EQ(first.raw.args[1].value, len);
    // The third argument is the header's ok flag: 1 for the length found and for 131072, 0 for
    // 131073.
    EXPECT_EQ(first.raw.args[2].value, len <= 131072 ? 1u : 0u);
    EXPECT_EQ(first.raw.args[3].value, 1u);
  }
}

// The typed records of two points, byte for byte: head, then the values.
TEST_F(SegmentTrace, RecordsAreWrittenByteForByte) {
  ReadCacheScope cache;
  const std::vector<u8> image = GapsContainer();
  ReadEnv env(dir, image);
  Start("LOGFS=100", 0);
  // Raises the count from 1 to 2, which gives the first AddRef record a known value. The Release
  // after the read takes this reference back.
  env.req->AddRef();
  EXPECT_EQ(env.Read(4000, 2000).status, 1);
  env.req->Release();
  const std::vector<Record> all = All();
  // Appends the low `width` bytes, lowest first, so 0xABBA becomes BA AB.
  auto put = [](std::vector<u8>* out, u64 value, int width) {
    for (int i = 0; i < width; ++i) out->push_back(static_cast<u8>(value >> (8 * i)));
  };
  // Builds the record expected from a 16-byte head (mark 2, id 2, level 1, sequence 8, thread 2,
  // argument count 1) and the values. Id, level and sequence are taken from the decoded record;
  // mark, thread, count and values are set independently of it.
  auto expect = [&](const Record& r, const std::vector<std::pair<u64, int>>& values) {
    std::vector<u8> want;
    put(&want, 0xABBA, 2);
    put(&want, r.raw.id, 2);
    put(&want, r.raw.level, 1);
    put(&want, r.raw.sequence, 8);
    put(&want, static_cast<u64>(CyclicBuffer::CurrentThreadIndex()), 2);
    put(&want, values.size(), 1);
    for (const auto& v : values) put(&want, v.first, v.second);
    ASSERT_EQ(r.raw.size, want.size());
    const std::vector<u8> got(shm.bytes() + r.raw.offset, shm.bytes() + r.raw.offset + want.size());
    EXPECT_EQ(got, want) << r.text;
  };
  const u64 req = reinterpret_cast<uintptr_t>(env.req);
  const std::vector<Record> refs = Of(all, "AddRef", "req=%p RefCount=%u\n");
  ASSERT_FALSE(refs.empty());
  // 16 bytes of head, 8 of address and 4 of count: 28 bytes in all.
  expect(refs[0], {{req, 8}, {2, 4}});
  const std::vector<Record> gaps = Of(all, "ProceedReadFile", "Log-Gap ");
  ASSERT_EQ(gaps.size(), 1u);
  // Four addresses, two 32-bit zeros for block and position, and the 64-bit gap length: 48 bytes
  // behind the head, 64 in total. No log lies in the range, so the gap is the full 2000 bytes
  // requested.
  expect(gaps[0], {{req, 8},
                   {reinterpret_cast<uintptr_t>(env.finst), 8},
                   {reinterpret_cast<uintptr_t>(env.file), 8},
                   {reinterpret_cast<uintptr_t>(env.file->segment), 8},
                   {0, 4},
                   {0, 4},
                   {2000, 8}});
  EXPECT_EQ(gaps[0].raw.level, 1u);
}

// --- Close, truncate, write ------------------------------------------------

TEST_F(SegmentTrace, ACloseTracesItsStepsAndLeavesTheIndentationAsItFoundIt) {
  ASSERT_TRUE(InitLog("Revert.log"));
  ReadCacheScope cache;
  ReadEnv env(dir, Plain30000());
  EXPECT_EQ(env.Read(0, 3000).status, 1);
  FileSegment* segment = env.file->segment;
  ASSERT_NE(segment, nullptr);
  CloseCountingServer server;
  // The close gets a request and a server of its own, so the server's counter sees this close
  // alone. The test keeps a reference and releases it at the end.
  auto* close = new TestRequest(&env.storage, &server, "f.cmp");
  close->finst = env.finst;
  close->ActionId = 0;
  Start("LOGFS=200", 0);
  segment->CloseFile(close);
  EXPECT_EQ(Indent(), 0);
  EXPECT_EQ(server.closes, 1);
  std::vector<std::string> formats;
  for (const Record& r : All())
    if (r.function == "ProceedCloseFile" || r.function == "CloseFile") formats.push_back(r.format);
  char file[32];
  std::snprintf(file, sizeof file, "%p", static_cast<void*>(env.file));
  // Comparing the whole list fixes the order of the steps as well as their formats. It holds no
  // empty format, so neither function may write an entry record on this path.
  EXPECT_EQ(formats,
            (std::vector<std::string>{
                "req=%p finst=%p file=%p segment=%p FileSize=%lld DiskFileSize=%lld UnusedLog=%u "
                "BlockCount=%u LogCount=%u\n",
                "set close req=%p finst=%p file=%p segment=%p\n",
                "req=%p finst=%p file=%p segment=%p Closed=%d OpenCountWrite=%u\n", "qqq=5\n",
                "finished CloseFile file=%p"}));
  const std::vector<Record> end = Of(All(), "ProceedCloseFile", "finished CloseFile");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].text, std::string("finished CloseFile file=") + file);
  close->Release();
}

// A builder container opened writable, before its first access, truncated
// for a set-end-of-file request.
struct Truncating {
  Truncating(TestDir& dir, const std::vector<u8>& plain)
      : path(Written(dir, plain)), c(path, TestStorage::Mode::Immediate) {
    c.file->FindSegment();
    seg = c.file->segment;
  }
  // Runs one truncate to its end and returns the request. The extra AddRef keeps it alive past the
  // reply, so tests can still look at it; the caller must call Release.
  TestRequest* Truncate(unsigned actionId) {
    TestRequest* req = c.Writer(CFS_None, false);
    req->Operation = OP_SetEndOfFile;
    req->ActionId = actionId;
    req->AddRef();
    c.finst->StartInternalIO(true);
    EXPECT_EQ(seg->TruncateFile(req), 1);
    // Carries out the storage work that is still queued, so that all steps of the truncate have
    // been traced when the caller reads the area.
    c.storage.RunAll();
    return req;
  }
  // The tools' builder's container of `plain`, as the instance layer opens it.
  static std::string Written(TestDir& dir, const std::vector<u8>& plain) {
    // A static function, because the constructor needs its result to initialize the first member.
    // It checks with EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    TestDir::WriteFile(dir.file("c.plain"), std::string(plain.begin(), plain.end()));
    const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                            "/tools/mkcontainer.py' --block-size 61440 '" +
                            HostPath(dir.file("c.plain")) + "' '" + HostPath(dir.file("c.cmp")) +
                            "' >/dev/null";
    EXPECT_EQ(RunHostCommand(cmd), 0);
    return dir.file("c.cmp");
  }
  // Must stay declared before `c`: members are initialized in the order of declaration, and `c`
  // opens the file at this path.
  std::string path;
  OpenContainer c;
  FileSegment* seg = nullptr;
};

TEST_F(SegmentTrace, TheTwoUpdateHeaderPointsOfATruncateHaveTheirOwnIds) {
  Truncating t(dir, MakePlain(150000, 2));
  Start("LOGFS=200", 0);
  TestRequest* req = t.Truncate(0xFFFFFFFF);
  EXPECT_EQ(Indent(), 0);
  const std::vector<Record> all = All();
  const std::vector<Record> headers = Of(all, "ProceedTruncateFile", "update header ");
  ASSERT_EQ(headers.size(), 2u);
  // Both points share the prefix, so their ids tell them apart. The first record shows the
  // truncate marked as in progress, the second the closed header with size 0 and the mark taken
  // off.
  EXPECT_NE(headers[0].raw.id, headers[1].raw.id);
  EXPECT_NE(headers[0].text.find(" trunc-inprogress=1\n"), std::string::npos) << headers[0].text;
  EXPECT_NE(
      headers[1].text.find("hdr-close=1 hdr-size=0 hdr-index=4294967295 trunc-inprogress=0\n"),
      std::string::npos)
      << headers[1].text;
  // One entry record per step: start, header marked, end set, header written.
  EXPECT_EQ(Of(all, "ProceedTruncateFile", "").size(), 4u);
  EXPECT_EQ(Of(all, "ProceedTruncateFile", "TruncateFile finished ").size(), 1u);
  EXPECT_EQ(Of(all, "ProceedTruncateFile", "finished TruncateFile").size(), 1u);
  req->Release();
}

TEST_F(SegmentTrace, ATruncateIsAnActionAtLevel255) {
  Truncating t(dir, MakePlain(150000, 2));
  Start("LOGFS=255 LOGUTIL=150", 0);
  TestRequest* req = t.Truncate(0);
  EXPECT_EQ(req->ActionId, 0u);
  // No action is left open once the truncate has ended, so the start and the end below must belong
  // together.
  EXPECT_EQ(gActionTracker.activeActionCount(), 0);
  const std::vector<Record> all = All();
  EXPECT_TRUE(Of(all, "ProceedTruncateFile", "finished TruncateFile").empty());
  std::vector<std::string> actions;
  // Starts are collected before ends, so actions[0] is the start whatever the order in the area.
  // The size check then rules out further actions.
  for (const Record& r : Of(all, "spawn", "action-spawn")) actions.push_back(r.text);
  for (const Record& r : Of(all, "endAction", "action-end")) actions.push_back(r.text);
  const std::string context = "context=" + Hex(req);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_NE(actions[0].find(context + " [MAIN]-->[TruncateFile]\n"), std::string::npos)
      << actions[0];
  EXPECT_NE(actions[1].find(" [TruncateFile : finished TruncateFile]-->[MAIN]\n"),
            std::string::npos)
      << actions[1];
  req->Release();
}

// A request of the container's instance that the server's reply releases
// once; the test holds the other reference.
TestRequest* Answered(OpenContainer& c, unsigned actionId) {
  TestRequest* req = c.Writer(CFS_None, false);
  req->ActionId = actionId;
  req->AddRef();
  req->finst->StartInternalIO(true);
  return req;
}

// This engine answers writes and set-end-of-files as failed: their actions
// start and end with texts that do not end a line.
TEST_F(SegmentTrace, WriteAndSetEndOfFileActionsEndWithTheirOutcome) {
  OpenContainer c;
  c.file->FindSegment();
  FileSegment* seg = c.file->segment;
  Start("LOGFS=255 LOGUTIL=150", 0);
  const std::vector<u8> data(10, 1);
  TestRequest* write = Answered(c, 0);
  seg->WriteFile(write, 0, 10, data.data());
  TestRequest* eof = Answered(c, 0);
  seg->SetEndOfFile(eof, 5000);
  std::vector<std::string> actions;
  for (const Record& r : All())
    if (r.function == "spawn" || r.function == "endAction")
      actions.push_back(r.text.substr(r.text.find('[')));
  EXPECT_EQ(actions,
            (std::vector<std::string>{
                "[MAIN]-->[WriteFile pos=0 len=10]\n",
                "[WriteFile pos=0 len=10 : finished WriteFile succeeded=0]-->[MAIN]\n",
                "[MAIN]-->[SetEndOfFile pos=5000]\n",
                "[SetEndOfFile pos=5000 : finished SetEndOfFile succeeded=0]-->[MAIN]\n"}));
  EXPECT_EQ(gActionTracker.activeActionCount(), 0);
  write->Release();
  eof->Release();
}

TEST_F(SegmentTrace, BelowLevel255AWriteEndIsARecordOfItsOwn) {
  OpenContainer c;
  c.file->FindSegment();
  FileSegment* seg = c.file->segment;
  Start("LOGFS=100 LOGUTIL=150", 0);
  const std::vector<u8> data(10, 1);
  TestRequest* write = Answered(c, 0xFFFFFFFF);
  seg->WriteFile(write, 0, 10, data.data());
  const std::vector<Record> all = All();
  EXPECT_TRUE(Of(all, "spawn", "").empty());
  // Below 255 the outcome is written by TriggerWriteFileDone itself. The text is the one that the
  // action's end carries at 255, again without a line end.
  const std::vector<Record> end = Of(all, "TriggerWriteFileDone", "finished WriteFile");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].text, "finished WriteFile succeeded=0");
  EXPECT_EQ(Of(all, "IsPendingWrite", "req=%p finst=%p file=%p segment=%p PendingCompressList-size")
                .size(),
            1u);
  write->Release();
}

// --- The shared prefix ------------------------------------------------------

// A point written through SegmentPoint is the record of the point with the
// whole literal and the four addresses written out: same format, same
// arguments, same bytes (both forms of the addresses, with and without a text
// before them).
TEST_F(SegmentTrace, APrefixedPointWritesTheRecordOfItsWholeLiteral) {
  ReadCacheScope cache;
  ReadEnv env(dir, Plain30000());
  ASSERT_EQ(env.Read(0, 100).status, 1);
  FileSegment* seg = env.file->segment;
  ASSERT_NE(seg, nullptr);
  FileRequest* req = env.req;
  Start("LOGFS=100", 0);
  // The short form takes only the request and the segment, and must yield the same four addresses
  // as the literal below: the instance from the request and the file from the segment.
  TRQ_MSG_IN("Probe", LOGFS, 100, SegmentPoint<" n=%u size=%lld\n">(req, seg), 7u, -3LL);
  TRQ_MSG_IN("Probe", LOGFS, 100, "req=%p finst=%p file=%p segment=%p n=%u size=%lld\n", P(req),
             P(req->finst), P(seg->file), P(seg), 7u, -3LL);
  // An int's address stands in the first slot, and the request moves to the second. Four distinct
  // values make a swapped slot visible, and an int shows that the address is merely recorded.
  int other = 0;
  TRQ_MSG_IN("Probe", LOGFS, 100,
             SegmentPointAfter<"set close ", " x=%d\n">(&other, req, seg->file, seg), 5);
  TRQ_MSG_IN("Probe", LOGFS, 100, "set close req=%p finst=%p file=%p segment=%p x=%d\n", P(&other),
             P(req), P(seg->file), P(seg), 5);
  std::vector<Record> all;
  for (const Record& r : All())
    if (r.function == "Probe") all.push_back(r);
  // The loop compares record i with i + 1, shared form first, so it needs exactly two complete
  // pairs.
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < 4; i += 2) {
    const Record& shared = all[i];
    const Record& literal = all[i + 1];
    EXPECT_NE(shared.raw.id, literal.raw.id);
    EXPECT_EQ(shared.format, literal.format);
    EXPECT_EQ(shared.text, literal.text);
    EXPECT_EQ(shared.raw.size, literal.raw.size);
    ASSERT_EQ(shared.raw.args.size(), literal.raw.args.size());
    for (size_t a = 0; a < shared.raw.args.size(); ++a) {
      EXPECT_EQ(shared.raw.args[a].conversion, literal.raw.args[a].conversion) << a;
      EXPECT_EQ(shared.raw.args[a].width, literal.raw.args[a].width) << a;
      EXPECT_EQ(shared.raw.args[a].value, literal.raw.args[a].value) << a;
    }
  }
  EXPECT_EQ(all[0].format, "req=%p finst=%p file=%p segment=%p n=%u size=%lld\n");
  // Equal records could still both be wrong, so the slots of the file and of the leading address
  // are also checked against the real pointers.
  EXPECT_EQ(all[0].raw.args[2].value, reinterpret_cast<uintptr_t>(seg->file));
  EXPECT_EQ(all[2].format, "set close req=%p finst=%p file=%p segment=%p x=%d\n");
  EXPECT_EQ(all[2].raw.args[0].value, reinterpret_cast<uintptr_t>(&other));
}

}  // namespace
