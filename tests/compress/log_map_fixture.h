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
#include "tests/support/TestDir.h"
#include "tests/compress/segment_fixture.h"

// Records the write error; the operations these tests never reach do nothing.
class LogMapInstance : public FInstance {
 public:
  bool LimitExceeded(FileRequest*) const override { return false; }
  void Release() override {}
  int CloseFile(FileRequest*) override { return 0; }
  int ReadFile(FileRequest*, i64, u32) override { return 0; }
  int WriteFile(FileRequest*, i64, u32, const u8*) override { return 0; }
  int SetEndOfFile(FileRequest*, i64) override { return 0; }
  int HandleOpenFileDone(FileRequest*, int, const Handle128&, i64) override { return 0; }
  int HandleCloseFileDone(FileRequest*, int) override { return 0; }
  int HandleReadFileDone(FileRequest*, int, u32) override { return 0; }
  int HandleWriteFileDone(FileRequest*, int, u32) override { return 0; }
  int HandleSetEndOfFileDone(FileRequest*, int) override { return 0; }
  int HandleSetAllocationSizeDone(FileRequest*, bool) override { return 0; }
  bool IsIndexLoadInProgress() const override { return false; }
  void StopInternalIO(bool) override { --InternalIO; }
  void SetWriteError(int value) override { writeError = value; }
  int IsWriteError() const override { return writeError; }

  int writeError = 0;
};

// The engine log of one test, as message lines without time stamps.
class LogMapTestLog {
 public:
  LogMapTestLog() {
    m_Dir.UseAsLogDir();
    m_Open = InitLog("Revert.log") != 0;
  }
  bool open() const { return m_Open; }
  std::vector<std::string> Messages() const {
    static const std::regex stamp(
        R"(^[A-Z][a-z]{2} [ 0-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: )");
    std::vector<std::string> out;
    std::istringstream in(TestDir::ReadFile(m_Dir.file("Revert.log")));
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (n < 4) continue;  // the version header
      std::smatch m;
      out.push_back(std::regex_search(line, m, stamp) ? line.substr(m.length(0)) : line);
    }
    return out;
  }
  bool Contains(const std::string& text) const {
    for (const std::string& line : Messages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  TestDir m_Dir;
  bool m_Open = false;
};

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
