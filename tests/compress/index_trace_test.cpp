// The trace points and actions of the index load, the index records, the index
// flush, the log map and the block code, read back from a typed trace area:
// the gates (nothing at level 0, option bit 2 for the decoder's detail points
// while its failure points still write), the actions of a load, of a recovery
// and of a flush with their twin records below 255, the thread's indentation
// around a flush, and records decoded byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "Compress/Format/IndexBlockLayout.h"
#include "Compress/Format/IndexLog.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Request/WriteContext.h"
#include "Utils/ActionTracker.h"
#include "Utils/CfgParams.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/compress/index_read_fixture.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/TestShm.h"
#include "tests/support/TraceDecoder.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

// Runs loads, record writes and flushes with the global tracer switched on, then decodes the
// shared memory area it wrote into. Tests prepare the container first and call StartTrace last, so
// that the set-up leaves no records; afterwards they compare rendered text through Rendered, or
// single fields through First, Bytes and Raw. The tracer, its option level and the action tracker
// are process-wide, so TearDown stops the tracer, and cases that trace several times stop it at
// the end of each pass.
constexpr u32 kFbs = 4096;
// Passed to AddLog as a position, this value makes the call record a hole in the block instead of
// a log.
constexpr i64 kHolePos = 0x1FFFFFFFFFFFFFFF;

// Action records print their context as bare lower-case hex digits, whereas "%p" may add a prefix
// or padding depending on the C runtime. Expected action texts therefore use this form and the
// other records use Ptr.
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// A pointer as the engine's records print it: the C runtime's own "%p".
std::string Ptr(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// Puts the bytes together with the lowest first, whatever the host's byte order, and without
// extending a sign: a recorded -1 of 8 bytes comes back as ~0ull, one of 4 bytes as 0xFFFFFFFF.
// The width may be at most 8.
u64 Raw(const unsigned char* at, int width) {
  u64 v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<u64>(at[i]) << (8 * i);
  return v;
}

// The trace area and the log directory belong to the fixture, so a test has a fresh area. Helpers
// decode it anew on each call, which lets a test look at the records at any moment after
// StartTrace.
class IndexTrace : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override { dir.UseAsLogDir(); }
  // Runs before the members are destroyed, so the tracer has stopped before the shared memory it
  // writes to goes away.
  void TearDown() override {
    gl_TRQSeqTracer.stop();
    SeqTracerDefs::SequenceTraceLevel = 0;
  }

  // The levels are a text such as "LOGFS=255 LOGUTIL=150", one threshold per component; options is
  // a bit mask that gates some points in addition to their level. A failed ASSERT leaves this
  // helper only, and the calling test goes on.
  void StartTrace(const char* levels, int options) {
    ASSERT_NE(shm.bytes(), nullptr);
    SeqTracerDefs::SequenceTraceLevel = options;
    ASSERT_EQ(gl_TRQSeqTracer.init(true, shm.name().c_str(), static_cast<long long>(shm.size()),
                                   levels, 3),
              1);
  }

  // The header is parsed again on each call, since a point can be added to it while the trace is
  // running; a decoder kept from earlier would not know such a point's id.
  TraceDecoder Decoder() {
    TraceDecoder d;
    EXPECT_TRUE(d.ParseHeader(shm.bytes(), shm.size())) << d.error();
    return d;
  }
  std::vector<TraceRecord> All() {
    TraceDecoder d = Decoder();
    return d.Records(shm.bytes(), shm.size());
  }
  // The rendered records of the points of `function` (any when empty) whose
  // format is `format` (any when empty).
  std::vector<std::string> Rendered(const std::string& function, const std::string& format = "") {
    TraceDecoder d = Decoder();
    std::vector<std::string> out;
    for (const TraceRecord& r : d.Records(shm.bytes(), shm.size())) {
      const TracePointLine* point = d.Point(static_cast<int>(r.id));
      if (point == nullptr) continue;
      if (!function.empty() && point->function != function) continue;
      // An empty format matches all formats, so the points that have none, such as the entry
      // records of a flush, cannot be picked out here; the flush test searches for its entry point
      // itself.
      if (!format.empty() && point->format != format) continue;
      out.push_back(d.Render(r));
    }
    return out;
  }
  // The action tracker's starts and ends, without their ids.
  std::vector<std::string> Actions() {
    // All starts come before all ends here, whatever their order in the trace. Where the nesting
    // of actions matters, ActionsInOrder is the one to use.
    std::vector<std::string> out;
    for (const std::string& a : Rendered("spawn")) out.push_back(Strip(a));
    for (const std::string& a : Rendered("endAction")) out.push_back(Strip(a));
    return out;
  }
  std::vector<std::string> ActionsInOrder() {
    TraceDecoder d = Decoder();
    std::vector<std::string> out;
    for (const TraceRecord& r : d.Records(shm.bytes(), shm.size())) {
      const TracePointLine* point = d.Point(static_cast<int>(r.id));
      if (point != nullptr && (point->function == "spawn" || point->function == "endAction"))
        out.push_back(Strip(d.Render(r)));
    }
    return out;
  }
  // The ids come from a running counter and differ from run to run. "actid=12 parentid=3 " is cut
  // out together with its last space, so the rest can be compared as a whole.
  static std::string Strip(const std::string& text) {
    return std::regex_replace(text, std::regex("actid=[0-9]+ parentid=[0-9]+ "), "");
  }
  // The first record of the point (function, format), with its bytes.
  bool First(const std::string& function, const std::string& format, TraceRecord* out) {
    TraceDecoder d = Decoder();
    const TracePointLine* point = d.FindPoint(function, format);
    // A point that is not in the decoded header gives false just like one without records, and
    // *out is then left as it was.
    if (point == nullptr) return false;
    for (const TraceRecord& r : d.Records(shm.bytes(), shm.size()))
      if (static_cast<int>(r.id) == point->id) {
        *out = r;
        return true;
      }
    return false;
  }
  // A record's offset counts from the start of the area, not from the first record. The 16-byte
  // head comes first, so the first value of a record is at Bytes(r) + 16.
  const unsigned char* Bytes(const TraceRecord& r) const { return shm.bytes() + r.offset; }

  // The options are pasted into the argument list of the builder call and have to bring their own
  // leading comma, as in ", unclean=True". The plain content is 256 * 100 = 25600 bytes.
  std::vector<u8> Container(const std::string& options, bool* ok = nullptr) {
    std::vector<u8> image;
    BuildContainer(dir, "img, lay = build_from_plain(bytes(range(256)) * 100" + options + ")\n",
                   &image);
    if (ok != nullptr) *ok = image.size() > 512;
    return image;
  }
  // Offset of the first index group's header in the image.
  static size_t FirstGroupAt(const std::vector<u8>& image, bool padding) {
    // The block size and the first index block are read from the image's own header. An index
    // block 3 of 4096 bytes would begin at 512 + 12288 = 12800; the group follows at
    // kFirstGroupPos, and 4 bytes later when a padding header stands before it.
    FileHeaderStruct header;
    EXPECT_TRUE(FileHeaderStruct::FromSector(image.data(), 512, &header));
    return 512 + static_cast<size_t>(header.FirstIndexBlockID()) * header.FileBlockSize() +
           IndexBlockLayout::kFirstGroupPos + (padding ? 4 : 0);
  }

  TestDir dir;
  TestShm shm{TraceDecoder::kRecordArea + 600000};
};

// ---------------------------------------------------------------------------
// Gates

TEST_F(IndexTrace, AtLevelZeroALoadWritesNothingAndTakesNoId) {
  IndexLoadEnv env(dir, Container(""));
  // Option bit 2 is on, so it is the level alone that keeps the load silent.
  StartTrace("LOGFS=0", 2);
  // Asking for the number uses one up, so two calls with nothing in between differ by exactly one.
  // The last line of the test relies on this.
  const int before = gl_TRQSeqTracer.nextUnique();
  ASSERT_NE(env.Load(), nullptr);
  EXPECT_EQ(env.file->segment->IndexLoaded, 1u);
  EXPECT_TRUE(All().empty());
  EXPECT_TRUE(Decoder().points().empty());
  // No point took an id meanwhile.
  EXPECT_EQ(gl_TRQSeqTracer.nextUnique(), before + 1);
}

TEST_F(IndexTrace, WithoutOptionTwoTheDecoderIsSilentButItsFailurePointsWrite) {
  std::vector<u8> image = Container("");
  // A group length beyond the index buffer.
  LittleEndian::Put32(image.data() + FirstGroupAt(image, false), 0xFFFFFF00u);
  IndexLoadEnv env(dir, image);
  StartTrace("LOGFS=255 LOGUTIL=150", 0);
  // The result is not checked, because the damaged group may make the load fail; only the trace
  // matters here.
  env.Load();
  const std::vector<std::string> header =
      Rendered("TaskUncompressIndexBlock",
               "IndexGroupHeader.Len=%u IndexGroupHeader.Crc=%u IndexDataSize=%u\n");
  ASSERT_EQ(header.size(), 1u);
  // Only the beginning is compared, as the checksum and the buffer size that follow depend on the
  // container.
  EXPECT_EQ(header[0].rfind("IndexGroupHeader.Len=4294967040 ", 0), 0u) << header[0];
  EXPECT_TRUE(Rendered("TaskUncompressIndexBlock", "req=%p BlockPos=%u\n").empty());
  EXPECT_TRUE(Rendered("TaskUncompressIndexBlock",
                       "req=%p finst=%p file=%p segment=%p TaskInputBlockID=%u BL=%u\n")
                  .empty());
  // Points without option 2 of the same load write.
  EXPECT_FALSE(Rendered("ProceedReadIndexFile",
                        "read index block: req=%p finst=%p file=%p segment=%p ScanBlockID=%u\n")
                   .empty());
}

TEST_F(IndexTrace, AtLevel50OnlyTheLowGatesWrite) {
  IndexLoadEnv env(dir, Container(""));
  StartTrace("LOGFS=50", 2);
  ASSERT_NE(env.Load(), nullptr);
  EXPECT_TRUE(Rendered("ProceedReadIndexFile").empty());
  EXPECT_TRUE(Rendered("ReadIndexFile").empty());
  const std::vector<std::string> task = Rendered("TaskUncompressIndexBlock");
  // The message is built only when the check fails, and then there is a first element; with an
  // empty list task[0] is not evaluated.
  EXPECT_TRUE(task.empty()) << task[0];
}

// ---------------------------------------------------------------------------
// Actions of a load and of a recovery

// A clean container's load runs as "ReadIndex"; an unclean one's has "File
// needs recovery" inside it, started once although recovery resumes the load
// for every block it reads, and ended by recovery's end.
TEST_F(IndexTrace, ALoadAt255RunsAsTheActionReadIndex) {
  for (bool unclean : {false, true}) {
    SCOPED_TRACE(unclean);
    TestDir d;
    d.UseAsLogDir();
    IndexLoadEnv env(d, Container(unclean ? ", unclean=True" : ""));
    // With no action on the request the load becomes a top-level one: its start comes from MAIN
    // and its end names parent context 0.
    env.req->ActionId = 0;
    StartTrace("LOGFS=255 LOGUTIL=150", 2);
    ASSERT_NE(env.Load(), nullptr);
    const std::string req = Hex(env.req);
    // The order is part of the check. In the unclean case the recovery has to end before the load
    // does, and its parent context is the same request, because both actions run on it one inside
    // the other.
    std::vector<std::string> expected{"action-spawn context=" + req + " [MAIN]-->[ReadIndex]\n"};
    if (unclean) {
      expected.push_back("action-spawn context=" + req + " [ReadIndex]-->[File needs recovery]\n");
      expected.push_back("action-end context=" + req + " parentctx=" + req +
                         " [File needs recovery : finished recovery]-->[ReadIndex]\n");
    }
    expected.push_back("action-end context=" + req +
                       " parentctx=0 [ReadIndex : finished ReadIndex]-->[MAIN]\n");
    EXPECT_EQ(ActionsInOrder(), expected);
    // Both ends have to be undone completely: the request carries no action again, and the tracker
    // has none left open.
    EXPECT_EQ(env.req->ActionId, 0u);
    EXPECT_EQ(gActionTracker.activeActionCount(), 0);
    EXPECT_TRUE(Rendered("ProceedReadIndexFile", "finished ReadIndex").empty());
    if (unclean) {
      // Recovery read blocks, each of which resumed the load.
      EXPECT_GT(Rendered("ProceedReadIndexFile",
                         "req=%p finst=%p file=%p segment=%p ScanBlockID=%u ReqBlockID=%u "
                         "taskrc=%u PendingReadIndexList-size=%lu\n")
                    .size(),
                2u);
    }
    // The tracer is stopped so that the next pass can initialise it again on the same area and
    // find its own records only.
    gl_TRQSeqTracer.stop();
  }
}

// Below 255 the load's end is its twin record alone, from 100 on.
TEST_F(IndexTrace, BelowLevel255ALoadEndsWithItsTwinRecordOnly) {
  // 99 and 100 are the two sides of the twin record's gate; 254 is the highest level at which the
  // tracker still writes no action.
  for (int level : {99, 100, 254}) {
    SCOPED_TRACE(level);
    TestDir d;
    d.UseAsLogDir();
    IndexLoadEnv env(d, Container(""));
    env.req->ActionId = 0;
    StartTrace(("LOGFS=" + std::to_string(level) + " LOGUTIL=150").c_str(), 2);
    ASSERT_NE(env.Load(), nullptr);
    EXPECT_TRUE(Actions().empty());
    EXPECT_EQ(Rendered("ProceedReadIndexFile", "finished ReadIndex"),
              level >= 100 ? std::vector<std::string>{"finished ReadIndex"}
                           : std::vector<std::string>{});
    gl_TRQSeqTracer.stop();
  }
}

// ---------------------------------------------------------------------------
// Telling values and records byte for byte

TEST_F(IndexTrace, PaddingHeaderPointRecordsZeroTheLengthAndWhetherItIsValid) {
  struct Case {
    // For 0 the word in the image is left alone, and the expected length is read from it instead.
    u32 stored;  // the padding header's word, 0 for the builder's own
    bool ok;
  };
  // 0x20000, which is 131072, is the largest length still accepted, and 0x20001 the first one
  // refused. 0xFFFFF fills all 20 bits of the length.
  for (const Case& c :
       {Case{0, true}, Case{0x20000, true}, Case{0x20001, false}, Case{0xFFFFF, false}}) {
    SCOPED_TRACE(c.stored);
    TestDir d;
    d.UseAsLogDir();
    std::vector<u8> image;
    BuildContainer(d, "img, lay = build_from_plain(bytes(range(256)) * 100, padding=True)\n",
                   &image);
    // With padding, FirstGroupAt points behind the 4-byte padding header, so going back 4 gives
    // the header itself.
    const size_t at = FirstGroupAt(image, true) - 4;
    u32 len = LittleEndian::Get32(image.data() + at) & 0xFFFFF;
    if (c.stored != 0) {
      len = c.stored;
      // The upper 12 bits are filled as well, so a decoder that forgot to mask them would report
      // 0xABC20000 instead of 0x20000.
      LittleEndian::Put32(image.data() + at, 0xABC00000u | c.stored);  // spare bits set too
    }
    IndexLoadEnv env(d, image);
    StartTrace("LOGFS=255", 2);
    env.Load();
    TraceRecord r;
    ASSERT_TRUE(First("TaskUncompressIndexBlock",
                      "Padding PH magic=%d Padding PH len=%d Padding PH Ok=%d\n", &r));
    ASSERT_EQ(r.size, 16u + 12u);
    // The first value is 0 in all four cases, also when the spare bits of the stored word are set.
    EXPECT_EQ(Raw(Bytes(r) + 16, 4), 0u);
    EXPECT_EQ(Raw(Bytes(r) + 20, 4), len);
    EXPECT_EQ(Raw(Bytes(r) + 24, 4), c.ok ? 1u : 0u);
    gl_TRQSeqTracer.stop();
  }
}

TEST_F(IndexTrace, DecoderRecordsStartAndVersionAsSignedBitsAndTheBlockLengthInFourBytes) {
  IndexLoadEnv env(dir, Container(""));
  StartTrace("LOGFS=255", 2);
  ASSERT_NE(env.Load(), nullptr);
  TraceRecord r;
  ASSERT_TRUE(First("TaskUncompressIndexBlock",
                    "req=%p finst=%p file=%p segment=%p TaskInputBlockID=%u BL=%u\n", &r));
  // Head, four pointers of 8 bytes, two 4-byte values.
  ASSERT_EQ(r.size, 16u + 32u + 8u);
  const unsigned char* b = Bytes(r);
  EXPECT_EQ(Raw(b, 2), 0xABBAu);
  // Byte 15 of the head holds the number of values, here four pointers and two integers. The index
  // rewrite test finds 1 there for a record with a single value.
  EXPECT_EQ(b[15], 6u);
  EXPECT_EQ(Raw(b + 16, 8), reinterpret_cast<uintptr_t>(env.req));
  EXPECT_EQ(Raw(b + 32, 8), reinterpret_cast<uintptr_t>(env.file));
  EXPECT_EQ(Raw(b + 48, 4), env.file->header.FirstIndexBlockID());
  EXPECT_EQ(Raw(b + 52, 4), env.file->header.BlockLength());  // 16 bits widened

  // The first record of the index starts its block: Start reads -1.
  ASSERT_TRUE(First("TaskUncompressIndexBlock",
                    "req=%p BlockID=%u Start=%lld Version=%lld GroupDataOffset=%u GroupLen=%u\n",
                    &r));
  ASSERT_EQ(r.size, 16u + 8u + 4u + 8u + 8u + 4u + 4u);
  b = Bytes(r);
  EXPECT_EQ(Raw(b + 16, 8), reinterpret_cast<uintptr_t>(env.req));
  EXPECT_EQ(Raw(b + 24, 4), 0u);
  // The start bit is recorded as a signed field of one bit, so a set bit reads as -1, which is all
  // ones over 8 bytes. A clear bit, like Version in the next value, reads as 0.
  EXPECT_EQ(Raw(b + 28, 8), ~0ull);
  EXPECT_EQ(Raw(b + 36, 8), 0ull);
  // The group offset already stands behind the first record when the point writes, hence one
  // record size and not 0.
  EXPECT_EQ(Raw(b + 44, 4), IndexLog::kSize);
}

TEST_F(IndexTrace, LoadRecordsOfTheChainEnd) {
  IndexLoadEnv env(dir, Container(""));
  StartTrace("LOGFS=255", 2);
  FileSegment* seg = env.Load();
  ASSERT_NE(seg, nullptr);
  const std::vector<std::string> size =
      Rendered("ProceedReadIndexFile", "m_FileSize=%lld m_IndexFileSize=%lld\n");
  ASSERT_EQ(size.size(), 1u);
  // Both sizes are the 25600 bytes of plain content, so the index of this container covers the
  // whole file.
  EXPECT_EQ(size[0], "m_FileSize=25600 m_IndexFileSize=25600\n");
  const std::string who = Ptr(env.req);
  EXPECT_EQ(Rendered("ReadIndexFile", "req=%p finst=%p file=%p segment=%p\n"),
            std::vector<std::string>{"req=" + who + " finst=" + Ptr(env.finst) +
                                     " file=" + Ptr(env.file) + " segment=" + Ptr(seg) + "\n"});
}

// ---------------------------------------------------------------------------
// The index records, the log map and the flush on a writable open

// A writable open of an empty container of 4096-byte blocks.
struct Writable {
  Writable() : c(Empty()) {
    // FindSegment has to come first, since the segment pointer read in the next line is filled by
    // it.
    c.file->FindSegment();
    seg = c.file->segment;
    c.file->BlockCount = 100;
    writer = c.Writer(CFS_None);
  }
  static std::vector<u8> Empty() {
    // Runs while the container member is being initialised, so the configured block size and the
    // one in the header already agree when the file is opened.
    gCfgParams.CIFSBlockSize = kFbs;
    FileHeaderStruct header = HeaderOnlyHeader();
    header.SetFileBlockSize(kFbs);
    return Sector(header);
  }
  // count logs of 1000 bytes in block `block` through the log map, with
  // their index records.
  void Logs(u32 block, u32 count) {
    // Logs of one block follow each other without gaps, and block n begins at 40000 * n: block 2
    // at 80000. Up to 40 logs per block therefore never overlap those of the next block. A failed
    // ASSERT ends this helper, not the test.
    for (u32 i = 0; i < count; ++i)
      ASSERT_EQ(seg->AddLog(writer, 1000 * (i + 40 * block), 1000, block, 1, 0), 1);
  }

  OpenContainer c;
  FileSegment* seg = nullptr;
  TestRequest* writer = nullptr;
};

TEST_F(IndexTrace, IndexRecordPointsRecordStartAndVersionAsSignedBits) {
  Writable w;
  // The bit is set before the trace starts, so both records below must show Version 1. It reads as
  // plain 1 here, unlike Start, whose set bit reads as -1.
  w.seg->LogList.GetBlock(3).SetVersion(1);
  StartTrace("LOGFS=255", 2);
  w.seg->AddIndexLog(w.writer, 5000, 700, 3, 0);  // starts block 3's run
  w.seg->AddIndexLog(w.writer, 5700, 300, 3, 0);  // continues it
  const std::string format =
      "file=%p segment=%p pos=%lld len=%u pos+len=%lld BlockID=%u IndexDataPos=%u Version=%d "
      "Start=%lld\n";
  TraceDecoder d = Decoder();
  const TracePointLine* point = d.FindPoint("AddIndexLog", format);
  ASSERT_NE(point, nullptr);
  std::vector<TraceRecord> records;
  for (const TraceRecord& r : d.Records(shm.bytes(), shm.size()))
    if (static_cast<int>(r.id) == point->id) records.push_back(r);
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const unsigned char* b = Bytes(records[i]);
    ASSERT_EQ(records[i].size, 16u + 16u + 8u + 4u + 8u + 4u + 4u + 4u + 8u);
    EXPECT_EQ(Raw(b + 16, 8), reinterpret_cast<uintptr_t>(w.c.file));
    EXPECT_EQ(Raw(b + 32, 8), i == 0 ? 5000u : 5700u);
    EXPECT_EQ(Raw(b + 52, 4), 3u);
    // The position is recorded before the record is appended, so the first one shows 0 and the
    // second one record size.
    EXPECT_EQ(Raw(b + 56, 4), i == 0 ? 0u : IndexLog::kSize);
    EXPECT_EQ(Raw(b + 60, 4), 1u);                     // Version: the block's bit
    EXPECT_EQ(Raw(b + 64, 8), i == 0 ? ~0ull : 0ull);  // Start: 0 or -1
  }
  EXPECT_EQ(d.Render(records[0]),
            "file=" + Ptr(w.c.file) + " segment=" + Ptr(w.seg) +
                " pos=5000 len=700 pos+len=5700 BlockID=3 IndexDataPos=0 Version=1 Start=-1\n");
}

TEST_F(IndexTrace, LogMapWidensTheUnusedLogCountToFourBytes) {
  Writable w;
  w.Logs(2, 3);
  StartTrace("LOGFS=255", 2);
  // The call comes after the trace has started, while the three logs were written before it; the
  // first AddLog record found below therefore belongs to the hole.
  ASSERT_EQ(w.seg->AddLog(w.writer, kHolePos, 100, 2, 0, 0), 1);  // a hole in block 2
  TraceRecord r;
  ASSERT_TRUE(First("AddLog",
                    "file=%p segment=%p BlockID=%u BlockLen=%u ver=%d Complete=%d Indexed=%d "
                    "UnusedLog=%u\n",
                    &r));
  ASSERT_EQ(r.size, 16u + 16u + 6u * 4u);
  const unsigned char* b = Bytes(r);
  EXPECT_EQ(Raw(b + 32, 4), 2u);
  // A log of 1000 bytes takes 1016 in its block, while the hole adds its bare 100: the block grows
  // from 3048 to 3148. The two fields of the growth record below show the same step.
  EXPECT_EQ(Raw(b + 36, 4), 3u * 1016u + 100u);
  EXPECT_EQ(Raw(b + 52, 4), 1u);  // UnusedLog after the hole
  TraceRecord grow;
  ASSERT_TRUE(
      First("AddLog", "file=%p segment=%p BlockID=%u BlockLength=%u BlockLength2=%u\n", &grow));
  EXPECT_EQ(Raw(Bytes(grow) + 36, 4), 3u * 1016u);
  EXPECT_EQ(Raw(Bytes(grow) + 40, 4), 3u * 1016u + 100u);
  // The hole ranks the block as partial; the new entry names its logs.
  EXPECT_EQ(
      Rendered(
          "InsertPartialBlock",
          "file=%p segment=%p PartialFreeLogBlockList-insert-BlockID=%u unused-log=%u log=%hu\n"),
      std::vector<std::string>{"file=" + Ptr(w.c.file) + " segment=" + Ptr(w.seg) +
                               " PartialFreeLogBlockList-insert-BlockID=2 unused-log=1 log=3\n"});
}

TEST_F(IndexTrace, AnOverwriteCutsAndIncludesLogs) {
  Writable w;
  w.Logs(0, 3);  // 0-1000, 1000-2000, 2000-3000
  StartTrace("LOGFS=255", 2);
  // The new log covers 1200 to 1500 inside the old one from 1000 to 2000. FreeLog reports the old
  // log whole, then the piece kept before the new one (200 bytes) and the piece kept behind it
  // (500 bytes), and at last that block 0 now counts as partial.
  ASSERT_EQ(w.seg->AddLog(w.writer, 1200, 300, 1, 1, 0), 1);  // inside the second log
  const std::string pre = "file=" + Ptr(w.c.file) + " segment=" + Ptr(w.seg) + " ";
  EXPECT_EQ(Rendered("FreeLog"),
            (std::vector<std::string>{
                pre + "pos=1200 len=300 pos+len=1500 BlockID=1 Index=1\n",
                "include log 1: " + pre + "pos=1000 len=1000 pos+len=2000 BlockID=0\n",
                "include log 2: " + pre + "pos=1000 len=200 pos+len=1200 BlockID=0\n",
                "include log 3: " + pre + "pos=1500 len=500 pos+len=2000 BlockID=0\n",
                pre + "PartialFreeLogBlockList-insert-BlockID=0\n"}));
}

TEST_F(IndexTrace, AFlushRunsAsFlushIndexSecondaryAndKeepsTheIndentation) {
  Writable w;
  w.Logs(0, 30);
  w.writer->ActionId = 0;
  StartTrace("LOGFS=255 LOGUTIL=150", 2);
  const int thread = CyclicBuffer::CurrentThreadIndex();
  // The level is kept per thread and has to be read on the thread that flushes. An unbalanced
  // entry or exit inside the flush would leave it changed, and later records would be indented
  // wrongly.
  const int before = gl_TRQSeqTracer.buffer().indentLevel(thread);
  // The test relies on the flush being finished when this call returns, as its end record and the
  // state behind it are checked at once.
  w.seg->FlushIndex(w.writer);
  EXPECT_EQ(w.seg->bStopOptimizeOnError, 0u);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().indentLevel(thread), before);
  const std::vector<std::string> actions = Actions();
  ASSERT_EQ(actions.size(), 2u);
  // Only the names are compared: the flush runs on a request of its own, so its context is not
  // known here.
  EXPECT_NE(actions[0].find("-->[FlushIndex-Secondary]\n"), std::string::npos) << actions[0];
  EXPECT_NE(actions[1].find("[FlushIndex-Secondary : finished FlushIndex]-->[MAIN]\n"),
            std::string::npos)
      << actions[1];
  EXPECT_EQ(gActionTracker.activeActionCount(), 0);
  // Entry records of the flush, and records inside it one level deeper.
  TraceDecoder d = Decoder();
  const TracePointLine* entry = nullptr;
  for (const auto& [id, point] : d.points())
    if (point.function == "FlushIndex" && point.format.empty()) entry = &point;
  ASSERT_NE(entry, nullptr);
  // 99 stands for not seen yet, so the level of the first matching record is kept and later ones
  // are ignored.
  unsigned entryLevel = 99, taskLevel = 99;
  for (const TraceRecord& r : d.Records(shm.bytes(), shm.size())) {
    const TracePointLine* p = d.Point(static_cast<int>(r.id));
    if (p == entry && entryLevel == 99) entryLevel = r.level;
    if (p != nullptr && p->function == "TaskCompressIndex" && taskLevel == 99) taskLevel = r.level;
  }
  EXPECT_EQ(entryLevel, static_cast<unsigned>(before));
  EXPECT_GE(taskLevel, entryLevel + 2);  // FlushIndex, then ProceedFlushIndex
  // The codec statistics of task 1: stage labels with 7777 and their streams.
  const std::vector<std::string> codec =
      Rendered("TaskCompressIndex",
               "req=%p finst=%p file=%p %s=%d %s=%p avail_in=%d avail_out=%d total_in=%u "
               "total_out=%u rc=%d\n");
  ASSERT_EQ(codec.size(), 4u);
  const char* labels[] = {"cmpindx=7777 strm=", "cmpindx2=7777 strm=", "uncmpindx=7777 strmd=",
                          "uncmpindx2=7777 strmd="};
  // The order is fixed: two records of the compressing stream, then two of the uncompressing one.
  // The labels tell both the stage and the stream.
  for (int i = 0; i < 4; ++i) EXPECT_NE(codec[i].find(labels[i]), std::string::npos) << codec[i];
  EXPECT_NE(codec[0].find(" rc=0\n"), std::string::npos);
  EXPECT_NE(codec[1].find(" rc=1\n"), std::string::npos);  // the stream's end
  // The marked blocks' flags are read after both were set.
  EXPECT_EQ(Rendered("ProceedFlushIndex",
                     "mark indexed blocks - req=%p finst=%p file=%p segment=%p BlockID=%u "
                     "BlockComplete=%d BlockIndexed=%d\n")
                .size(),
            0u);  // block 0 is still being written
}

TEST_F(IndexTrace, BelowLevel255AFlushEndsWithItsTwinRecord) {
  Writable w;
  w.Logs(0, 30);
  w.writer->ActionId = 0;
  // 150 lies above the gate of the twin record and below that of the detail points, so the same
  // flush shows one kind and not the other, even with option bit 2 on.
  StartTrace("LOGFS=150 LOGUTIL=150", 2);
  const int thread = CyclicBuffer::CurrentThreadIndex();
  const int before = gl_TRQSeqTracer.buffer().indentLevel(thread);
  w.seg->FlushIndex(w.writer);
  EXPECT_EQ(gl_TRQSeqTracer.buffer().indentLevel(thread), before);
  EXPECT_TRUE(Actions().empty());
  EXPECT_EQ(Rendered("ProceedFlushIndex", "finished FlushIndex"),
            std::vector<std::string>{"finished FlushIndex"});
  // The option-2 points of task 1 are above 199.
  EXPECT_TRUE(Rendered("TaskCompressIndex",
                       "req=%p finst=%p file=%p segment=%p strm: ti=%u to=%u ai=%u ao=%u\n")
                  .empty());
  // The task's own point, which needs no such high level, writes once: the 30 records went through
  // a single run of the task.
  EXPECT_EQ(
      Rendered("TaskCompressIndex",
               "req=%p finst=%p file=%p segment=%p IndexWriteBlockPos=%u TaskInputBufferLen=%u "
               "TaskOutputBufferLen=%u BL=%u\n")
          .size(),
      1u);
}

// At 50 a flush writes its two entry records and nothing else of its own.
TEST_F(IndexTrace, AtLevel50AFlushWritesOnlyItsEntryRecords) {
  Writable w;
  w.Logs(0, 30);
  StartTrace("LOGFS=50", 2);
  w.seg->FlushIndex(w.writer);
  TraceDecoder d = Decoder();
  std::vector<std::string> seen;
  for (const TraceRecord& r : d.Records(shm.bytes(), shm.size())) {
    const TracePointLine* p = d.Point(static_cast<int>(r.id));
    ASSERT_NE(p, nullptr);
    // The request's own points (its flush copy is made and freed) are not the flush's.
    if (p->function == "AddRef" || p->function == "Release" || p->function == "FileRequest" ||
        p->function == "~FileRequest")
      continue;
    seen.push_back(p->function + (p->format.empty() ? "" : ": " + p->format));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "FlushIndex");
  // A point with a format was stored as "name: format", so only entry records without text match
  // the bare name. The sum below has to equal the whole list, which rules out any other record.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "FlushIndex"), 1);
  EXPECT_GE(std::count(seen.begin(), seen.end(), "ProceedFlushIndex"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "FlushIndex") +
                std::count(seen.begin(), seen.end(), "ProceedFlushIndex"),
            static_cast<long>(seen.size()))
      << ::testing::PrintToString(seen);
}

TEST_F(IndexTrace, AtLevelZeroAFlushWritesNothingAndTakesNoId) {
  Writable w;
  w.Logs(0, 30);
  StartTrace("LOGFS=0", 2);
  const int thread = CyclicBuffer::CurrentThreadIndex();
  const int before = gl_TRQSeqTracer.nextUnique();
  // The same flush as in the other cases must still succeed here, so the silence is not the result
  // of a flush that did nothing.
  w.seg->FlushIndex(w.writer);
  EXPECT_EQ(w.seg->bStopOptimizeOnError, 0u);
  EXPECT_TRUE(All().empty());
  EXPECT_EQ(gl_TRQSeqTracer.buffer().indentLevel(thread), 0);
  EXPECT_EQ(gl_TRQSeqTracer.nextUnique(), before + 1);
}

TEST_F(IndexTrace, AFlushOfClosedBlocksMarksThemAfterBothFlagsWereSet) {
  Writable w;
  w.Logs(0, 4);
  // Block 0 is closed and block 1 left open before the flush. Only a closed block can be marked as
  // indexed, so exactly one record is expected, for block 0.
  w.seg->LogList.GetBlock(0).SetComplete(1);
  w.Logs(1, 4);
  StartTrace("LOGFS=255 LOGUTIL=150", 0);
  w.seg->FlushIndex(w.writer);
  // The flush runs on its own request, the one its action started on.
  std::string flush;
  // The context is taken from the start record, with or without a leading 0x. It is turned back
  // into a pointer below, so that Ptr can print it in the form the engine's "%p" gives.
  for (const std::string& a : Rendered("spawn")) {
    std::smatch m;
    if (std::regex_search(a, m, std::regex("context=(?:0x)?([0-9a-f]+)"))) flush = m[1];
  }
  ASSERT_FALSE(flush.empty());
  EXPECT_EQ(Rendered("ProceedFlushIndex",
                     "mark indexed blocks - req=%p finst=%p file=%p segment=%p BlockID=%u "
                     "BlockComplete=%d BlockIndexed=%d\n"),
            std::vector<std::string>{"mark indexed blocks - req=" +
                                     Ptr(reinterpret_cast<const void*>(
                                         static_cast<uintptr_t>(std::stoull(flush, nullptr, 16)))) +
                                     " finst=" + Ptr(w.c.finst) + " file=" + Ptr(w.c.file) +
                                     " segment=" + Ptr(w.seg) +
                                     " BlockID=0 BlockComplete=1 BlockIndexed=1\n"});
}

// The index rebuilt from the log list: one record per block it starts, and
// the buffer's end position, the last record's bytes read back.
TEST_F(IndexTrace, TheRewriteReportsEachBlockAndWhereTheBufferEnded) {
  Writable w;
  w.Logs(1, 2);
  // The size allows for three blocks behind the 512-byte header, and all three are reported
  // although only block 1 has logs. The allocated block reads 4294967295, which is 0xFFFFFFFF, as
  // none is allocated.
  w.c.file->DiskFileSize = 512 + 3 * kFbs;
  StartTrace("LOGFS=255", 2);
  ASSERT_TRUE(w.seg->rewriteIndexToBuffer(w.writer));
  EXPECT_EQ(Rendered("rewriteIndexToBuffer"),
            (std::vector<std::string>{
                "rebuilding index data num-of-blocks=3 allocated-BlockID=4294967295\n",
                "starting to process block BlockID=0\n", "starting to process block BlockID=1\n",
                "starting to process block BlockID=2\n",
                "finished index-data-pos=" + std::to_string(w.seg->IndexDataPos) + "\n"}));
  TraceRecord r;
  ASSERT_TRUE(First("rewriteIndexToBuffer", "finished index-data-pos=%u\n", &r));
  // One value of 4 bytes behind the 16-byte head, which agrees with the count of 1 in byte 15.
  ASSERT_EQ(r.size, 20u);
  EXPECT_EQ(Bytes(r)[15], 1u);
  EXPECT_EQ(Raw(Bytes(r) + 16, 4), w.seg->IndexDataPos);
}

// ---------------------------------------------------------------------------
// Block operations

TEST_F(IndexTrace, BlockOperationsCarryTheirOwnNames) {
  Writable w;
  // Writable has set BlockCount to 100. Allocation takes 7, the lowest free block. 98 and 99 then
  // form the free end of the file, so dropping them brings the count to 98; it stops there because
  // 97 is not free.
  w.c.file->FreeBlockList.Insert(7);
  w.c.file->FreeBlockList.Insert(98);
  w.c.file->FreeBlockList.Insert(99);
  StartTrace("LOGFS=255", 2);
  EXPECT_EQ(w.c.file->AllocateBlock(), 7u);
  w.c.file->DropLastFreeBlocks();
  EXPECT_EQ(w.c.file->BlockCount, 98u);
  w.seg->AddAllocatedBlock(7);
  // Adding the same block again is what writes the record expected below; the first call is
  // silent.
  w.seg->AddAllocatedBlock(7);
  w.seg->FreeAllocatedBlock(7);
  const std::string file = "file=" + Ptr(w.c.file);
  EXPECT_EQ(Rendered("AllocateBlock"),
            std::vector<std::string>{file + " BlockID=7 BlockCount=100\n"});
  EXPECT_EQ(Rendered("ResetBlock"),
            std::vector<std::string>{file + " BlockID=7 before ver=0 BlockComplete=0\n"});
  // Two blocks were dropped but one record is written, with the block at which the new end lies.
  EXPECT_EQ(Rendered("DropLastFreeBlocks"), std::vector<std::string>{file + " BlockID=98\n"});
  EXPECT_EQ(Rendered("AddAllocatedBlock"),
            std::vector<std::string>{"Second allocating - segment=" + Ptr(w.seg) + " BlockID=7\n"});
  EXPECT_EQ(Rendered("FreeAllocatedBlock"),
            std::vector<std::string>{"segment=" + Ptr(w.seg) + " BlockID=7 size=1\n"});
}

TEST_F(IndexTrace, AReadOutOfTheFileWritesItsFailurePointAtLevelOne) {
  IndexLoadEnv env(dir, Container(""));
  // The load runs before the trace starts, so the records can only come from the read below.
  ASSERT_NE(env.Load(), nullptr);
  StartTrace("LOGFS=1", 0);
  // Filled with a value other than 0, so the 0 expected at the end shows that the failed read
  // cleared the buffer's start instead of leaving it untouched.
  std::vector<u8> buffer(0x20000, 0xEE);
  env.req->Operation = OP_None;
  env.file->ReadBlock(env.req, 5000, buffer.data());
  // The block count is rounded up, so a last block that is only partly there still counts: 4097
  // bytes behind the header would make 2 blocks.
  EXPECT_EQ(Rendered("ReadBlock"),
            std::vector<std::string>{
                "BlockID-Out-Of-File req=" + Ptr(env.req) + " finst=" + Ptr(env.finst) +
                " file=" + Ptr(env.file) + " BlockID=5000 DiskBlockCount=" +
                std::to_string((env.img.size() - 512 + 4095) / 4096) + " FileBlockSize=4096\n"});
  EXPECT_EQ(buffer[0], 0u);
}

}  // namespace
