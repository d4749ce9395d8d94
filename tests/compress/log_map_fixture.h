// Shared pieces of the log-map and index-record tests: a compressed file with
// its segment, an instance that records its write error, the engine log read
// back as message lines, and readers of the log list.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/PrintLog.h"
#include "tests/support/StubInstance.h"
#include "tests/support/TestDir.h"
#include "tests/support/TestLog.h"
#include "tests/compress/segment_fixture.h"

// Records the write error; the operations these tests never reach do nothing.
class LogMapInstance : public StubInstance {
 public:
  void SetWriteError(int value) override { writeError = value; }
  int IsWriteError() const override { return writeError; }

  int writeError = 0;
};

// The engine log of one test (tests/support/TestLog.h).
using LogMapTestLog = TestLog;

// A file of plain size 0 with its segment; the request reaches the file
// through the instance.
struct LogMapFixture {
  LogMapFixture() {
    file = NewTestFile();
    file->FindSegment();
    seg = file->segment;
    file->m_FileSize = 0;
    inst.m_pFile = file;
    req.finst = &inst;
  }
  ~LogMapFixture() { delete file; }
  LogMapFixture(const LogMapFixture&) = delete;
  LogMapFixture& operator=(const LogMapFixture&) = delete;

  // A log (or, with len 0, an end-of-file mark) known to the index only.
  int Log(i64 pos, u32 len, u32 block) { return seg->AddLog(&req, pos, len, block, 0, 0); }
  BlockInfoStruct& Block(u32 id) { return seg->LogList.GetBlock(id); }

  CompressFile* file = nullptr;
  FileSegment* seg = nullptr;
  LogMapInstance inst;
  SegmentTestRequest req;
};

// One log of the list: position, length, block id, block position.
using LogTuple = std::tuple<i64, u32, u32, u32>;

inline std::vector<LogTuple> AllLogs(const LogList& list) {
  std::vector<LogTuple> out;
  for (auto it = list.Logs().begin(); it != list.Logs().end(); ++it) {
    const LogInfoStruct& info = it.data();
    out.emplace_back(static_cast<i64>(it.key() - info.Len()), info.Len(), info.BlockID(),
                     info.BlockPos());
  }
  return out;
}
