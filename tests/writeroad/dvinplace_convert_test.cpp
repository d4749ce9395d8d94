// In-place conversion end to end: a plain file on disk is opened writable
// through the real open road (its instance is transparent), the conversion is
// started on the instance as a protocol front end would, the instance is
// closed through the server endpoint, and the real Kestrune then reverts the
// file, which must give back exactly the original bytes. Storage completes
// inside its calls or later. Also: what lies on storage (header, block 0,
// the untouched plain blocks, the index as the builder's reader decodes it),
// every failure road (a failed read, a failed or torn first-block write, a
// failed cut, index flush or header write), a start that does not compress,
// the hole tracker of small conversions, and the writing of the index of a
// partly converted container built by the test builder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressBufferThread.h"
#include "Compress/File/CompressFile.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Instance/TransparentHoleTracker.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/SysLog.h"
#include "ZLibWrapper/vb_z_stream.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/LogLine.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/SmallStack.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestStorage.h"
#include "tests/support/kestrune_run.h"
#include "tests/support/EngineSettingsScope.h"

using namespace kestrune_test;

namespace {

constexpr u32 kBlock = 61440;
constexpr i64 kHead = kBlock + 512;

// Text that compresses well, `size` bytes from `from` of the file.
void FillText(std::string& s, size_t from, size_t to) {
  static const char kWords[] = "the plain bytes of a user's file, converted where they lie; ";
  for (size_t i = from; i < to; ++i) s[i] = kWords[(i * 7 + i / 97) % (sizeof(kWords) - 1)];
}

void FillRandom(std::string& s, size_t from, size_t to, unsigned seed) {
  std::mt19937 gen(seed);
  for (size_t i = from; i < to; ++i) s[i] = static_cast<char>(gen());
}

// A plain file of `size` bytes: text up to `textEnd`, random bytes after.
std::string Plain(size_t size, size_t textEnd, unsigned seed = 3) {
  std::string s(size, '\0');
  FillText(s, 0, std::min(size, textEnd));
  if (textEnd < size) FillRandom(s, textEnd, size, seed);
  return s;
}

// The numbered lines after the first `mark` ones.
std::vector<std::string> Since(const TestLog& log, size_t mark) {
  std::vector<std::string> all = log.Numbered();
  return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())),
                                  all.end());
}

std::string Msg(int number, const std::string& text) {
  return MsgHead(number, "LOGFS", "Error") + text;
}

u8 Byte(const std::string& s, size_t at) { return static_cast<u8>(s[at]); }

// What must come back to where it was after a conversion and its close.
struct Balance {
  u32 compressedFI = gCounters.CompressFICount;
  u32 transparentFI = gCounters.TransparentFICount;
  i64 files = gCounters.CompressFileCount;
  u64 segmentsOpen = gCounters.SegmentsCreated - gCounters.SegmentsReleased;
  int requests = TestRequest::alive;
  i32 converting = gCounters.DVInPlaceCurrFiles;
};

class DVInPlaceConvert : public ::testing::TestWithParam<TestStorage::Mode> {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override {
    ASSERT_TRUE(log.open());
    gSysLog.ActivateLogGroup(LOGFS, LOG_LOG);
    ASSERT_TRUE(FileReadCache.init(64ull << 20, false));
  }
  void TearDown() override {
    box.reset();
    FileReadCache.destroy();
    CompressFileInstance::m_FileIDLRUList.clear();
    CompressFileInstance::FileIDMap2.clear();
  }

  // Writes `plain` as dir/name (a file of `sparseSize` bytes with a hole
  // behind `plain` when that is larger) and opens it writable: the instance
  // is transparent.
  void Open(const std::string& plain, i64 sparseSize = 0) {
    path = dir.file("plain.dat");
    TestDir::WriteFile(path, plain);
    if (sparseSize > static_cast<i64>(plain.size())) {
      ASSERT_EQ(truncate(path.c_str(), sparseSize), 0);
    }
    box = std::make_unique<OpenContainer>(path, GetParam());
    box->server.newFileIDs = true;
    finst = box->finst;
    ASSERT_NE(finst, nullptr);
    ASSERT_EQ(finst->FIType, FI_Type_Transparent);
  }
  // Starts the conversion and lets storage complete everything.
  void Convert() {
    EXPECT_EQ(finst->DVInPlaceStart(), 1);
    box->storage.RunAll();
  }
  void Close() {
    box->Close();
    box.reset();
  }
  std::string Stored() const { return TestDir::ReadFile(path); }
  // Kestrune's output for the file on disk, and its exit code.
  int Revert(std::string* out, const std::string& tag = "run") {
    const std::string target = Put(dir, tag + ".out.dat", "");
    const RunResult r = RevertThroughTransferFile(dir, path, target, tag);
    *out = TestDir::ReadFile(target);
    return r.exitCode;
  }
  // The file on disk is the plain file, or Kestrune reverts it to that.
  void ExpectPlainOrReverts(const std::string& plain) {
    const std::string stored = Stored();
    if (stored == plain) return;
    std::string out;
    EXPECT_EQ(Revert(&out), 123) << Log(dir);
    EXPECT_TRUE(out == plain) << "reverted " << out.size() << " bytes of " << plain.size();
  }

  TestDir dir;
  TestLog log;
  std::string path;
  std::unique_ptr<OpenContainer> box;
  CountingInstance* finst = nullptr;
};

// Storage completing inside its calls, and later.
::testing::internal::ValueArray<TestStorage::Mode, TestStorage::Mode> StorageModes() {
  return ::testing::Values(TestStorage::Mode::Immediate, TestStorage::Mode::Deferred);
}
std::string StorageModeName(const ::testing::TestParamInfo<TestStorage::Mode>& info) {
  return info.param == TestStorage::Mode::Immediate ? "InsideTheCall" : "Later";
}

INSTANTIATE_TEST_SUITE_P(Storage, DVInPlaceConvert, StorageModes(), StorageModeName);

// The builder-side reader's records of the container at `path`, as JSON text.
std::string ReadIndex(const TestDir& dir, const std::string& path) {
  const std::string out = dir.file("index.json");
  const std::string cmd = "python3 '" + std::string(ENGINE_SOURCE_DIR) +
                          "/tools/mkcontainer.py' --read-index '" + path + "' > '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return std::string();
  return TestDir::ReadFile(out);
}

// How many records of the JSON text have `field` equal to `value`.
int CountField(const std::string& json, const std::string& field, const std::string& value) {
  const std::string key = "\"" + field + "\": " + value;
  int n = 0;
  for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    const char next = at + key.size() < json.size() ? json[at + key.size()] : ',';
    if (next == ',' || next == '}') ++n;
  }
  return n;
}

struct RoundTrip {
  const char* name;
  i64 size;     // plain size
  i64 textEnd;  // compressible up to here, random after (sparse files: zeros)
  bool sparse;
  u8 dv;  // DVInProgress on storage after the close
};

TEST_P(DVInPlaceConvert, PlainFilesConvertInPlaceAndRevertToTheirBytes) {
  const RoundTrip cases[] = {
      {"empty", 0, 0, false, 0},
      {"one byte", 1, 1, false, 0},
      {"one sector", 512, 512, false, 0},
      {"block and sector", kHead, kHead, false, 0},
      {"two blocks and sector", 2 * kHead - 512, 2 * kHead, false, 0},
      {"19 blocks", 512 + 18 * i64{kBlock} + 1000, kHead + 100, false, 3},
      {"20 blocks, last one full", 512 + 20 * i64{kBlock}, kHead + 100, false, 3},
      {"2000 blocks, sparse", 512 + 1999 * i64{kBlock} + 7, kHead, true, 3},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain =
        c.sparse ? Plain(static_cast<size_t>(c.textEnd), static_cast<size_t>(c.textEnd))
                 : Plain(static_cast<size_t>(c.size), static_cast<size_t>(c.textEnd));
    Open(plain, c.sparse ? c.size : 0);
    const Balance before;
    Convert();
    CompressFile* file = finst->m_pFile;
    ASSERT_NE(file, nullptr);
    EXPECT_NE(finst->FIType, FI_Type_Transparent);
    EXPECT_EQ(file->segment->DVInPlaceState, 0u);
    EXPECT_EQ(file->segment->bStopOptimizeOnError, 0u);
    EXPECT_EQ(finst->InternalIO, 0);
    const u32 blocks = c.size <= 512 ? 1 : static_cast<u32>((c.size - 512 + kBlock - 1) / kBlock);
    EXPECT_EQ(file->holeTracker != nullptr, c.dv == 3 && blocks <= 19);
    Close();
    EXPECT_EQ(gCounters.CompressFileCount, before.files - 1);
    EXPECT_EQ(TestRequest::alive, 0);
    EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting);
    EXPECT_FALSE(AnyContains(log.Numbered(), "DVInPlace"));

    const std::string stored = Stored();
    ASSERT_GE(stored.size(), 512u);
    EXPECT_EQ(stored.substr(0, 4), std::string("CMP\x03", 4));
    EXPECT_EQ(Byte(stored, 39), c.dv);
    if (c.dv == 0) {
      if (c.size != 0) {
        EXPECT_EQ(Byte(stored, 512), 1);
      } else {
        EXPECT_EQ(stored.size(), 512u);
      }
      // Cut behind block 0; the close may add an index block after it.
      EXPECT_LE(stored.size(), static_cast<size_t>(512 + 2 * kBlock));
    } else {
      EXPECT_EQ(Byte(stored, 512), 1);
      // Blocks 1 and up are the file's own bytes, where they were.
      const size_t rest = static_cast<size_t>(c.size - kHead);
      const std::string expected =
          c.sparse ? std::string() : plain.substr(static_cast<size_t>(kHead), rest);
      if (!c.sparse) {
        EXPECT_TRUE(stored.substr(static_cast<size_t>(kHead), rest) == expected);
      }
      const std::string index = ReadIndex(dir, path);
      ASSERT_FALSE(index.empty());
      EXPECT_EQ(CountField(index, "TransparentLog", "1"), static_cast<int>(blocks - 1));
      // The last transparent log has the last block's length.
      const i64 lastLen = (c.size - 512) % kBlock == 0 ? kBlock : (c.size - 512) % kBlock;
      EXPECT_GE(CountField(index, "Len", std::to_string(lastLen)), 1);
    }
    std::string out;
    const int exit = Revert(&out);
    EXPECT_EQ(exit, c.size == 0 ? 132 : 123) << Log(dir);
    if (c.sparse) {
      ASSERT_EQ(out.size(), static_cast<size_t>(c.size));
      EXPECT_TRUE(out.substr(0, plain.size()) == plain);
      EXPECT_EQ(out.find_first_not_of('\0', plain.size()), std::string::npos);
    } else if (c.size != 0) {
      EXPECT_TRUE(out == plain) << out.size() << " bytes of " << plain.size();
    }
  }
}

TEST_P(DVInPlaceConvert, AFewThousandBlocksConvertOnASmallStack) {
  const i64 size = 512 + 2999 * i64{kBlock} + 100;
  const std::string start = Plain(static_cast<size_t>(kHead), static_cast<size_t>(kHead));
  Open(start, size);
  const u64 flushesBefore = gCounters.DVInPlaceIndexFlushes;
  bool ran = RunOnSmallStack(1 << 20, [this] { Convert(); });
  ASSERT_TRUE(ran);
  // The index buffer filled on the way: phase II alternated with flushes.
  EXPECT_GE(gCounters.DVInPlaceIndexFlushes - flushesBefore, 3u);
  EXPECT_EQ(finst->m_pFile->holeTracker, nullptr);
  ran = RunOnSmallStack(1 << 20, [this] { Close(); });
  ASSERT_TRUE(ran);
  EXPECT_FALSE(AnyContains(log.Numbered(), "DVInPlace"));
  const std::string index = ReadIndex(dir, path);
  EXPECT_EQ(CountField(index, "TransparentLog", "1"), 2999);
  std::string out;
  EXPECT_EQ(Revert(&out), 123) << Log(dir);
  ASSERT_EQ(out.size(), static_cast<size_t>(size));
  EXPECT_TRUE(out.substr(0, start.size()) == start);
  EXPECT_EQ(out.find_first_not_of('\0', start.size()), std::string::npos);
}

TEST_P(DVInPlaceConvert, TwoBlocksThatDoNotFitAreRetriedAsOneAndTheRestStaysTransparent) {
  // Text for block 0's worth, random after it: two blocks' worth needs more
  // than a block, one block's worth fits.
  const i64 size = 2 * i64{kBlock} + 512;
  const std::string plain = Plain(static_cast<size_t>(size), static_cast<size_t>(kHead));
  Open(plain);
  Convert();
  CompressFile* file = finst->m_pFile;
  EXPECT_EQ(file->segment->DVInPlaceOneBlock, 1u);
  EXPECT_EQ(file->segment->DVInPlaceTwoBlocks, 0u);
  EXPECT_EQ(file->header.DVInProgress(), 3);
  // Phase 0 read from the start twice: the whole file (its first transfer
  // block), then one block's worth.
  std::vector<u32> fromStart;
  for (const TestStorage::BlockRequest& b : box->storage.blocks)
    if (!b.write && b.pos == 0 && b.len > 512) fromStart.push_back(b.len);
  EXPECT_EQ(fromStart, (std::vector<u32>{65536, static_cast<u32>(kHead)}));
  Close();
  const std::string stored = Stored();
  EXPECT_EQ(Byte(stored, 39), 3);
  EXPECT_TRUE(stored.substr(static_cast<size_t>(kHead), static_cast<size_t>(size - kHead)) ==
              plain.substr(static_cast<size_t>(kHead)));
  std::string out;
  EXPECT_EQ(Revert(&out), 123) << Log(dir);
  EXPECT_TRUE(out == plain);
}

TEST_P(DVInPlaceConvert, ABlockAndASectorIsReadInOnePieceCompressedWholeAndCut) {
  const std::string plain = Plain(static_cast<size_t>(kHead), static_cast<size_t>(kHead));
  Open(plain);
  Convert();
  FileSegment* segment = finst->m_pFile->segment;
  EXPECT_EQ(segment->DVInPlaceTwoBlocks, 0u);
  EXPECT_EQ(segment->DVInPlaceOneBlock, 0u);
  std::vector<u32> fromStart;
  for (const TestStorage::BlockRequest& b : box->storage.blocks)
    if (!b.write && b.pos == 0 && b.len > 512) fromStart.push_back(b.len);
  EXPECT_EQ(fromStart, (std::vector<u32>{static_cast<u32>(kHead)}));
  // Cut behind block 0, whose stream ends well before the block does.
  const std::string stored = Stored();
  EXPECT_LT(stored.size(), static_cast<size_t>(kBlock));
  EXPECT_EQ(Byte(stored, 39), 0);
  EXPECT_EQ(finst->m_pFile->DiskFileSize, static_cast<i64>(stored.size()));
  Close();
  std::string out;
  EXPECT_EQ(Revert(&out), 123) << Log(dir);
  EXPECT_TRUE(out == plain);
}

TEST_P(DVInPlaceConvert, AHeaderThatFailsAfterTheCutLeavesAFileThatStillReverts) {
  // Two blocks' worth compressed whole: storage says 1 until the header after
  // the cut, which fails here. The file then holds block 0 only under a
  // header naming a size beyond it; block 0 holds both logs, so the revert
  // gives the bytes back, also after a writable open and its close.
  const std::string plain = Plain(2 * kBlock + 512, 2 * kHead);
  Open(plain);
  box->storage.FaultNth(TestStorage::Op::Write, 1, TestStorage::Fault::Fail);
  Convert();
  EXPECT_TRUE(
      AnyContains(log.Numbered(), Msg(1011, "DVInPlace Stop - Write Header Failed (error=")));
  EXPECT_FALSE(finst->m_pFile->IsSegmentValid());
  Close();
  ASSERT_LT(Stored().size(), static_cast<size_t>(kHead));
  EXPECT_EQ(Byte(Stored(), 39), 1);
  std::string out;
  EXPECT_EQ(Revert(&out), 123) << Log(dir);
  EXPECT_TRUE(out == plain) << out.size() << " bytes of " << plain.size();

  box = std::make_unique<OpenContainer>(path, GetParam());
  ASSERT_NE(box->file, nullptr);
  EXPECT_TRUE(box->file->IsSegmentValid());
  Close();
  EXPECT_EQ(Revert(&out, "reopened"), 123) << Log(dir);
  EXPECT_TRUE(out == plain) << out.size() << " bytes of " << plain.size();
}

TEST_P(DVInPlaceConvert, AHeaderOfOneOverBlockZeroWithoutTheRestIsRefused) {
  // A partly converted file of two blocks' worth (block 0 holds only its
  // first block's worth) cut behind block 0: the rest is nowhere, and the
  // revert must fail rather than make bytes up.
  const std::string plain = Plain(2 * kBlock + 512, 2 * kHead);
  path = BuildWithBuilder(dir, "c.cmp", plain, "--dv 1");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(truncate(path.c_str(), kHead), 0);
  std::string out;
  const int code = Revert(&out);
  EXPECT_NE(code, 123);
  EXPECT_NE(code, 0);
  EXPECT_TRUE(out.empty()) << out.size() << " bytes written";
}

TEST_P(DVInPlaceConvert, WritesWhileASmallFileIsConvertedReachItsHoleTracker) {
  const i64 size = 512 + 18 * i64{kBlock} + 1000;
  const std::string plain = Plain(static_cast<size_t>(size), static_cast<size_t>(kHead));
  Open(plain);
  Convert();
  TransparentHoleTracker* tracker = finst->m_pFile->holeTracker;
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(tracker->fileSize, static_cast<u32>(size));
  EXPECT_EQ(tracker->blockSize, kBlock);
  // A client write of the file's own bytes in block 5.
  TestRequest* writer = box->Writer(CFS_None);
  const i64 at = 512 + 5 * i64{kBlock} + 10;
  const u32 before = tracker->maxOffset;
  box->storage.WriteFile(writer, 0x5A17, at, 100,
                         reinterpret_cast<const u8*>(plain.data() + static_cast<size_t>(at)));
  box->storage.RunAll();
  EXPECT_GE(tracker->maxOffset, before);
  EXPECT_GE(tracker->maxOffset, static_cast<u32>(at + 100));
  Close();
  std::string out;
  EXPECT_EQ(Revert(&out), 123) << Log(dir);
  EXPECT_TRUE(out == plain);
}

// A failure before the file's start is replaced, or one whose written part is
// put back: the file keeps its bytes and the instance is transparent again.
struct EarlyFailure {
  const char* name;
  i64 size;
  TestStorage::Op op;
  TestStorage::Fault fault;
  u32 shortBytes;
  int number;
  const char* text;
};

// Read 0 of the storage is the open's header read.
constexpr int kFirstConversionRead = 1;

TEST_P(DVInPlaceConvert, AFailureUpToTheFirstBlockWriteLeavesTheFilePlain) {
  const i64 big = 3 * i64{kBlock};
  const EarlyFailure cases[] = {
      {"read fails", big, TestStorage::Op::Read, TestStorage::Fault::Fail, 0, 1007,
       "DVInPlace Stop - Read Failed (error="},
      {"read not started", big, TestStorage::Op::Read, TestStorage::Fault::Refuse, 0, 1007,
       "DVInPlace Stop - Read Failed (error="},
      {"write fails", big, TestStorage::Op::Write, TestStorage::Fault::Fail, 0, 1008,
       "DVInPlace Stop - Read/Write Failed (error="},
      {"write not started", big, TestStorage::Op::Write, TestStorage::Fault::Refuse, 0, 1008,
       "DVInPlace Stop - Read/Write Failed (error="},
      {"700 bytes written, then the write fails", big, TestStorage::Op::Write,
       TestStorage::Fault::Short, 700, 1008, "DVInPlace Stop - Read/Write Failed (error="},
      {"a one-byte file grown to 600 bytes, then the write fails", 1, TestStorage::Op::Write,
       TestStorage::Fault::Short, 600, 1008, "DVInPlace Stop - Read/Write Failed (error="},
      {"700 bytes written, reported as a success", big, TestStorage::Op::Write,
       TestStorage::Fault::ShortSuccess, 700, 1008, "DVInPlace Stop - Read/Write Failed (error="},
      {"a one-byte file grown to 300 bytes, reported as a success", 1, TestStorage::Op::Write,
       TestStorage::Fault::ShortSuccess, 300, 1008, "DVInPlace Stop - Read/Write Failed (error="},
  };
  for (const EarlyFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = log.Numbered().size();
    const std::string plain = Plain(static_cast<size_t>(c.size), static_cast<size_t>(kHead));
    Open(plain);
    CompressFile* transparent = finst->m_pFile;
    const Balance before;
    box->storage.FaultNth(c.op, c.op == TestStorage::Op::Read ? kFirstConversionRead : 0, c.fault,
                          c.shortBytes);
    Convert();
    EXPECT_TRUE(AnyContains(Since(log, mark), Msg(c.number, c.text))) << c.text;
    // A write reported as a success of fewer bytes also says how many.
    const bool reportedShort = c.fault == TestStorage::Fault::ShortSuccess;
    if (reportedShort) {
      EXPECT_TRUE(
          AnyContains(Since(log, mark), Msg(1020, "DVInPlace - the first block's write stored " +
                                                      std::to_string(c.shortBytes) + " of ")));
    }
    int conversionLines = 0;
    for (const std::string& line : Since(log, mark))
      if (line.find("DVInPlace") != std::string::npos) ++conversionLines;
    EXPECT_EQ(conversionLines, reportedShort ? 2 : 1);
    EXPECT_EQ(finst->FIType, FI_Type_Transparent);
    EXPECT_EQ(finst->m_pFile, transparent);
    EXPECT_EQ(finst->InternalIO, 0);
    EXPECT_EQ(finst->IsWriteError(), 0);
    EXPECT_EQ(gCounters.CompressFileCount, before.files);
    EXPECT_EQ(gCounters.SegmentsCreated - gCounters.SegmentsReleased, before.segmentsOpen);
    EXPECT_EQ(TestRequest::alive, before.requests);
    EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting);
    EXPECT_TRUE(Stored() == plain) << Stored().size() << " bytes stored";
    Close();
    EXPECT_TRUE(Stored() == plain);
  }
}

TEST_P(DVInPlaceConvert, AStartThatDoesNotCompressIntoOneBlockIsRefused) {
  const i64 size = 3 * i64{kBlock};
  const std::string plain = Plain(static_cast<size_t>(size), 0);
  Open(plain);
  CompressFile* transparent = finst->m_pFile;
  Convert();
  EXPECT_FALSE(AnyContains(log.Numbered(), "DVInPlace"));
  EXPECT_TRUE(
      AnyContains(log.Messages(), "DVInPlace Stop - Failed compress 1st block - Proto=CIFS "));
  EXPECT_EQ(finst->m_DVInPlaceFirstBlockRefused, 1);
  EXPECT_EQ(finst->FIType, FI_Type_Transparent);
  EXPECT_EQ(finst->m_pFile, transparent);
  EXPECT_EQ(finst->InternalIO, 0);
  // Nothing was written.
  for (const TestStorage::BlockRequest& b : box->storage.blocks) EXPECT_FALSE(b.write);
  Close();
  EXPECT_TRUE(Stored() == plain);
}

TEST_P(DVInPlaceConvert, ATaskThatYieldsNoBlockLeavesTheFilePlain) {
  // The task's deflate stream is missing: no block comes out.
  if (CCompressBufferThread::pThrAllocHelper == nullptr) {
    CCompressBufferThread::pThrAllocHelper = new CompressThrAllocHelper();
    ASSERT_TRUE(CCompressBufferThread::pThrAllocHelper->init());
  }
  CompressThrAllocHelper* helper = CCompressBufferThread::pThrAllocHelper;
  vb_z_stream* saved[2] = {helper->m_pZlibStrm, helper->m_pOctStrm};
  const i64 size = 3 * i64{kBlock};
  const std::string plain = Plain(static_cast<size_t>(size), static_cast<size_t>(size));
  Open(plain);
  helper->m_pZlibStrm = nullptr;
  helper->m_pOctStrm = nullptr;
  Convert();
  helper->m_pZlibStrm = saved[0];
  helper->m_pOctStrm = saved[1];
  EXPECT_TRUE(AnyContains(log.Numbered(), Msg(1012,
                                              "DVInPlace Stop - the first block could not be "
                                              "compressed (TaskInputBufferLen=61952).")));
  EXPECT_EQ(finst->m_DVInPlaceFirstBlockRefused, 1);
  EXPECT_EQ(finst->FIType, FI_Type_Transparent);
  for (const TestStorage::BlockRequest& b : box->storage.blocks) EXPECT_FALSE(b.write);
  Close();
  EXPECT_TRUE(Stored() == plain);
}

// Storage completing later only: the test acts between a call and its
// completion.
class DVInPlaceBetweenCalls : public DVInPlaceConvert {};
INSTANTIATE_TEST_SUITE_P(Storage, DVInPlaceBetweenCalls,
                         ::testing::Values(TestStorage::Mode::Deferred), StorageModeName);

TEST_P(DVInPlaceBetweenCalls, AFileCutShorterWhileItsStartIsReadStopsAndStaysPlain) {
  // Another writer cuts the file after its size was taken: the read of the
  // start comes back short and the next one empty, which must end the
  // conversion rather than ask again for ever.
  const std::string plain = Plain(3 * kBlock, kHead);
  Open(plain);
  EXPECT_EQ(finst->DVInPlaceStart(), 1);
  while (box->storage.Calls(TestStorage::Op::Read) <= kFirstConversionRead &&
         box->storage.RunOne()) {
  }
  ASSERT_EQ(box->storage.Calls(TestStorage::Op::Read), kFirstConversionRead + 1);
  ASSERT_EQ(truncate(path.c_str(), 1000), 0);
  box->storage.RunAll();
  EXPECT_TRUE(AnyContains(log.Numbered(), Msg(1007, "DVInPlace Stop - Read Failed (error=")));
  EXPECT_EQ(box->storage.Calls(TestStorage::Op::Read), kFirstConversionRead + 2);
  EXPECT_EQ(finst->FIType, FI_Type_Transparent);
  for (const TestStorage::BlockRequest& b : box->storage.blocks) EXPECT_FALSE(b.write);
  Close();
  EXPECT_TRUE(Stored() == plain.substr(0, 1000));
}

TEST_P(DVInPlaceConvert, ABlockSizeBeyondTheFirstReadsBufferIsRefusedBeforeReading) {
  const u32 saved = gCfgParams.CIFSBlockSize;
  gCfgParams.CIFSBlockSize = 65536;
  const std::string plain = Plain(200000, 200000);
  Open(plain);
  const size_t blocksAtOpen = box->storage.blocks.size();
  Convert();
  gCfgParams.CIFSBlockSize = saved;
  EXPECT_TRUE(AnyContains(log.Numbered(), Msg(1013,
                                              "DVInPlace Stop - FileBlockSize=65536 does not fit "
                                              "the first read (at most 65272).")));
  EXPECT_EQ(finst->FIType, FI_Type_Transparent);
  EXPECT_EQ(box->storage.blocks.size(), blocksAtOpen);
  Close();
  EXPECT_TRUE(Stored() == plain);
}

TEST_P(DVInPlaceConvert, AWriteThatCannotBePutBackLeavesTheInstanceOffThePlainFile) {
  // Block requests: the open's header read, the first read, the first-block
  // write (2), the write-back (3).
  struct Case {
    const char* name;
    int failBlock;
    int nth;  // of the writes, planned with `fault`
    TestStorage::Fault fault;
    u32 shortBytes;
  };
  const Case cases[] = {
      {"700 bytes written, then the write fails; the write-back fails", 3, 0,
       TestStorage::Fault::Short, 700},
      {"the write fails; the write-back stores 100 bytes and reports a success", 2, 1,
       TestStorage::Fault::ShortSuccess, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = log.Numbered().size();
    const std::string plain = Plain(3 * kBlock, kHead);
    Open(plain);
    const Balance before;
    box->storage.FaultNth(TestStorage::Op::Write, c.nth, c.fault, c.shortBytes);
    box->storage.failBlock = c.failBlock;
    Convert();
    EXPECT_TRUE(
        AnyContains(Since(log, mark), Msg(1008, "DVInPlace Stop - Read/Write Failed (error=")));
    EXPECT_TRUE(AnyContains(Since(log, mark), Msg(1009, "DVInPlace Stop - the file's first ")));
    EXPECT_TRUE(AnyContains(Since(log, mark),
                            "bytes could not be put back, the file is not served as plain"));
    EXPECT_NE(finst->FIType, FI_Type_Transparent);
    EXPECT_EQ(finst->IsWriteError(), 1);
    ASSERT_NE(finst->m_pFile, nullptr);
    EXPECT_FALSE(finst->m_pFile->IsSegmentValid());
    EXPECT_EQ(finst->InternalIO, 0);
    // Not a conversion: neither counted nor marked as converted.
    EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting);
    EXPECT_EQ(finst->m_DVInPlaceState, 0);
    EXPECT_EQ(finst->m_pFile->InDVInPlace & 1, 0);
    Close();
    EXPECT_EQ(gCounters.DVInPlaceCurrFiles, before.converting);
  }
}

// A failure after the first block is on storage: the segment is invalid and
// the file is one Kestrune reverts to the original bytes.
struct LateFailure {
  const char* name;
  i64 size;
  TestStorage::Op op;
  int nth;
  int number;
  const char* text;
  u8 dv;  // DVInProgress on storage afterwards
  TestStorage::Fault fault = TestStorage::Fault::Fail;
  u32 shortBytes = 0;
};

TEST_P(DVInPlaceConvert, AFailureAfterTheFirstBlockLeavesAFileThatReverts) {
  const i64 blocks5 = 512 + 4 * i64{kBlock} + 300;
  const LateFailure cases[] = {
      {"the index flush's block write fails", blocks5, TestStorage::Op::Write, 1, 1010,
       "DVInPlace Stop - Write Index Failed (error=", 1},
      {"the index flush's block write stores 1000 bytes and reports a success", blocks5,
       TestStorage::Op::Write, 1, 1010, "DVInPlace Stop - Write Index Failed (error=", 1,
       TestStorage::Fault::ShortSuccess, 1000},
      {"the index flush's header write stores 20 bytes and reports a success", blocks5,
       TestStorage::Op::Write, 2, 1010, "DVInPlace Stop - Write Index Failed (error=", 1,
       TestStorage::Fault::ShortSuccess, 20},
      {"the header write fails", blocks5, TestStorage::Op::Write, 3, 1011,
       "DVInPlace Stop - Write Header Failed (error=", 1},
      {"the header write stores 30 bytes and reports a success", blocks5, TestStorage::Op::Write, 3,
       1011, "DVInPlace Stop - Write Header Failed (error=", 1, TestStorage::Fault::ShortSuccess,
       30},
      {"the cut of a file of two blocks' worth wholly in block 0 fails", 2 * i64{kBlock} + 512,
       TestStorage::Op::SetEndOfFile, 0, 1010, "DVInPlace Stop - Write Index Failed (error=", 1},
      {"the cut of a file of one block's worth fails", kHead, TestStorage::Op::SetEndOfFile, 0,
       1010, "DVInPlace Stop - Write Index Failed (error=", 0},

  };
  for (const LateFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = log.Numbered().size();
    const std::string plain = Plain(static_cast<size_t>(c.size), static_cast<size_t>(2 * kHead));
    Open(plain);
    box->storage.FaultNth(c.op, c.nth, c.fault, c.shortBytes);
    Convert();
    EXPECT_TRUE(AnyContains(Since(log, mark), Msg(c.number, c.text))) << c.text;
    ASSERT_NE(finst->m_pFile, nullptr);
    EXPECT_FALSE(finst->m_pFile->IsSegmentValid());
    EXPECT_NE(finst->FIType, FI_Type_Transparent);
    EXPECT_EQ(finst->InternalIO, 0);
    Close();
    const std::string stored = Stored();
    EXPECT_EQ(Byte(stored, 39), c.dv);
    EXPECT_EQ(Byte(stored, 512), 1);
    std::string out;
    EXPECT_EQ(Revert(&out, "late" + std::to_string(static_cast<int>(&c - cases))), 123) << Log(dir);
    EXPECT_TRUE(out == plain) << out.size() << " bytes of " << plain.size();
  }
}

// The index of a partly converted container from the test builder.
class DVInPlaceWriteIndexTest : public DVInPlaceConvert {
 protected:
  // Builds the container of `plain` (--dv 1 and `options`) as the file and
  // opens it writable.
  void OpenBuilt(const std::string& plain, const std::string& options = "") {
    path = BuildWithBuilder(dir, "c.cmp", plain, "--dv 1 " + options);
    ASSERT_FALSE(path.empty());
    box = std::make_unique<OpenContainer>(path, GetParam());
    finst = box->finst;
    ASSERT_NE(box->file, nullptr);
    ASSERT_EQ(box->file->header.DVInProgress(), 1);
  }
  // The first flush write fails by `fault`; numbered lines counted after `mark`.
  void AFailedFlushSkipsTheHeader(TestStorage::Fault fault, size_t mark);
};

INSTANTIATE_TEST_SUITE_P(Storage, DVInPlaceWriteIndexTest, StorageModes(), StorageModeName);

TEST_P(DVInPlaceWriteIndexTest, TheIndexIsWrittenAndTheHeaderSaysSo) {
  const std::string plain = Plain(512 + 6 * kBlock + 99, kHead);
  OpenBuilt(plain);
  std::string reverted;
  ASSERT_EQ(Revert(&reverted, "before"), 123) << Log(dir);
  TestRequest* req = box->Writer(CFS_None);
  req->Operation = OP_None;
  box->file->segment->DVInPlaceWriteIndex(req);
  box->storage.RunAll();
  EXPECT_FALSE(AnyContains(log.Numbered(), "DVInPlace"));
  EXPECT_EQ(req->Operation, OP_None);
  EXPECT_EQ(box->file->segment->IndexMaxBlockID, 0);
  EXPECT_EQ(box->file->segment->bStopOptimizeOnError, 0u);
  EXPECT_EQ(Byte(Stored(), 39), 3);
  EXPECT_EQ(finst->InternalIO, 0);
  Close();
  const std::string index = ReadIndex(dir, path);
  ASSERT_FALSE(index.empty());
  EXPECT_EQ(CountField(index, "TransparentLog", "1"), 6);
  std::string out;
  EXPECT_EQ(Revert(&out, "after"), 123) << Log(dir);
  EXPECT_TRUE(out == reverted);
  EXPECT_TRUE(out == plain);
}

TEST_P(DVInPlaceWriteIndexTest, AFileOfOneBlockGoesStraightToTheHeaderWrite) {
  const std::string plain = Plain(512 + 2 * kBlock, kHead);
  OpenBuilt(plain, "--set-header FileSize=" + std::to_string(kHead - 100));
  const size_t blocksBefore = box->storage.blocks.size();
  TestRequest* req = box->Writer(CFS_None);
  box->file->segment->DVInPlaceWriteIndex(req);
  box->storage.RunAll();
  EXPECT_FALSE(AnyContains(log.Numbered(), "DVInPlace"));
  // One write: the header sector.
  ASSERT_EQ(box->storage.blocks.size(), blocksBefore + 1);
  EXPECT_TRUE(box->storage.blocks.back().write);
  EXPECT_EQ(box->storage.blocks.back().pos, 0);
  EXPECT_EQ(box->storage.blocks.back().len, 512u);
  EXPECT_EQ(Byte(Stored(), 39), 3);
}

TEST_P(DVInPlaceWriteIndexTest, AFailedFlushSkipsTheHeaderAndStillContinuesTheRequest) {
  // A failed block write, and one that stores part of the block and reports
  // a success.
  for (const TestStorage::Fault fault :
       {TestStorage::Fault::Fail, TestStorage::Fault::ShortSuccess}) {
    SCOPED_TRACE(fault == TestStorage::Fault::Fail ? "failed" : "short");
    const size_t mark = log.Numbered().size();
    AFailedFlushSkipsTheHeader(fault, mark);
  }
}

void DVInPlaceWriteIndexTest::AFailedFlushSkipsTheHeader(TestStorage::Fault fault, size_t mark) {
  const std::string plain = Plain(512 + 6 * kBlock + 99, kHead);
  OpenBuilt(plain);
  box->storage.FaultNth(TestStorage::Op::Write, 0, fault, 4096);
  TestRequest* req = box->Writer(CFS_None);
  req->Operation = OP_None;
  box->file->segment->DVInPlaceWriteIndex(req);
  box->storage.RunAll();
  int n1014 = 0;
  for (const std::string& line : Since(log, mark))
    if (line.find(Msg(1014, "DVInPlace Stop - Write Index Failed (error=")) != std::string::npos)
      ++n1014;
  EXPECT_EQ(n1014, 1);
  EXPECT_EQ(req->Operation, OP_None);
  EXPECT_EQ(req->IOSucceed, 0);
  // The segment stopped on the error (the instance then lets it go).
  EXPECT_FALSE(box->file->IsSegmentValid());
  EXPECT_EQ(Byte(Stored(), 39), 1);
  EXPECT_EQ(finst->InternalIO, 0);
  Close();
  std::string out;
  EXPECT_EQ(Revert(&out), 123) << Log(dir);
  EXPECT_TRUE(out == plain);
}

}  // namespace
