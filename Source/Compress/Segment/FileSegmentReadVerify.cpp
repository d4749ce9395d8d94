// The read road's check of an inflated data block: every log of the block's
// plain stream, from its first byte up to the block's recorded length, is
// walked once when the block has been inflated and before any byte of it is
// copied out. Inflate can turn a damaged stream into plausible bytes without
// an error, so a block is only served when each log header is consistent
// (one version for the whole block, the length inside the block) and each
// log's check value matches; the block's last log, cut by the end of the
// block, is checked against the end-of-block value instead of its own. Then
// every log that the log list places in the block must lie inside one of the
// walked logs, at the plain position that log's header gives it, so that a
// misplaced log fails the read instead of serving other bytes.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Utils/CfgParams.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "Compress/Format/LittleEndian.h"
#include "Compress/Format/LogHeader.h"
#include "Compress/Format/RedundancyCheck.h"
#include "Utils/SysLog.h"
#include "Compress/Request/TaskOutputBufferSimple.h"
#include "Utils/trq_sequence/TracePoint.h"

namespace {

constexpr u32 kPage = PagePool::kPageDataBytes;

// Sequential access to the plain stream held by a page chain.
class PlainCursor {
 public:
  explicit PlainCursor(const PagePool::Page* first) : m_Page(first) {}

  // Copies len bytes at stream offset pos (pos never goes back).
  bool Read(u64 pos, u8* out, u32 len) {
    while (len > 0) {
      if (!Seek(pos)) return false;
      const u32 off = static_cast<u32>(pos - m_PageStart);
      const u32 n = std::min(kPage - off, len);
      std::memcpy(out, m_Page->data() + off, n);
      out += n;
      pos += n;
      len -= n;
    }
    return true;
  }
  // Adds len bytes at stream offset pos to the check, page run by page run.
  bool Add(u64 pos, u32 len, RedundancyCheck& check) {
    while (len > 0) {
      if (!Seek(pos)) return false;
      const u32 off = static_cast<u32>(pos - m_PageStart);
      const u32 n = std::min(kPage - off, len);
      check.addData(m_Page->data() + off, n);
      pos += n;
      len -= n;
    }
    return true;
  }

 private:
  bool Seek(u64 pos) {
    while (m_Page != nullptr && pos >= m_PageStart + kPage) {
      m_Page = m_Page->next();
      m_PageStart += kPage;
    }
    return m_Page != nullptr && pos >= m_PageStart;
  }

  const PagePool::Page* m_Page;
  u64 m_PageStart = 0;
};

// One log as the walk found it: where its data lies in the plain stream,
// how many of its bytes are there, and the plain position of the first.
struct WalkedLog {
  u64 dataStart;
  u32 present;
  u64 pos;
};

// The walked log holding stream bytes [blockPos, blockPos + len) at plain
// position pos, or null.
const WalkedLog* HoldingLog(const std::vector<WalkedLog>& walked, u64 blockPos, u32 len, i64 pos) {
  auto it = std::upper_bound(walked.begin(), walked.end(), blockPos,
                             [](u64 at, const WalkedLog& w) { return at < w.dataStart; });
  if (it == walked.begin()) return nullptr;
  const WalkedLog& w = *(it - 1);
  const u64 offset = blockPos - w.dataStart;
  if (offset + len > w.present || pos < 0) return nullptr;
  return w.pos + offset == static_cast<u64>(pos) ? &w : nullptr;
}

// True when every log that the list places in the request's block lies inside
// a walked log at its position; otherwise message 1142.
bool PlacedLogsMatchBlock(LogList& list, FileRequest* req, const std::vector<WalkedLog>& walked) {
  std::map<u32, LogIndexStruct> placed;
  list.GetBlockLog(req->TaskInputBlockID, placed);
  for (const auto& [blockPos, log] : placed) {
    if (log.Len == 0 || HoldingLog(walked, blockPos, log.Len, log.Pos) != nullptr) continue;
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 1142,
                   "ReadFile: log placed where the block holds no such log BlockID=%u "
                   "BlockPos=%u Pos=%lld Len=%u\n",
                   req->TaskInputBlockID, blockPos, static_cast<long long>(log.Pos), log.Len);
    req->PrintInfo(LOGFS, LOG_ERROR, "\t");
    return false;
  }
  return true;
}

}  // namespace

bool FileSegment::VerifyInflatedBlock(FileRequest* req) {
  const u32 blockId = req->TaskInputBlockID;
  const u32 blockLength = req->TaskOutput != nullptr ? req->TaskOutput->bufferLen : 0;
  const u32 fbs = file->header.FileBlockSize();
  const u8* block = req->TaskInputBuffer;
  if (block == nullptr || fbs < 8) return false;
  PlainCursor cursor(req->CacheHandle.FirstPage);
  const int mode = RedundancyCheck::ReadMode(gCfgParams.EndOfBlockCrcNotAdler, 3);

  u64 at = 0;
  u32 version = 0;
  std::vector<WalkedLog> walked;
  while (at < blockLength) {
    const char* damage = nullptr;
    LogHeader head;
    u32 len = 0;
    u32 present = 0;
    bool cut = false;
    if (at + LogHeader::kSize > blockLength) {
      damage = "log header past the block's length";
    } else if (!cursor.Read(at, head.Bytes(), LogHeader::kSize)) {
      damage = "log header past the pages";
    } else {
      len = head.Len();
      if (at == 0) version = head.Version();
      const u64 dataStart = at + LogHeader::kSize;
      if (head.Version() != version) {
        damage = "log of another version";
      } else if (dataStart + len > blockLength) {
        // Only the last log may run past the block: the block's end cut it.
        cut = true;
        present = static_cast<u32>(blockLength - dataStart);
        if (present == 0) damage = "cut log without data";
      } else {
        present = len;
      }
    }
    if (damage == nullptr) {
      RedundancyCheck check(mode);
      u8 count[4];
      u32 expected = head.Crc();
      if (!cut) {
        check.addData(head.Bytes(), LogHeader::kCheckedBytes);
      } else {
        LittleEndian::Put32(count, present);
        check.addData(head.Bytes(), 8);
        check.addData(count, 4);
        expected = LittleEndian::Get32(block + fbs - 4);
      }
      if (!cursor.Add(at + LogHeader::kSize, present, check)) {
        damage = "log data past the pages";
      } else if (!check.Matches(expected)) {
        gSysLog.LogMsg(LOGFS, LOG_ERROR, 1038,
                       "ReadFile: log check value mismatch BlockID=%u BlockPos=%llu Pos=%llu "
                       "Len=%u Present=%u Stored=0x%x Computed=0x%x%s\n",
                       blockId, static_cast<unsigned long long>(at),
                       static_cast<unsigned long long>(head.Pos()), len, present, expected,
                       check.Value(), cut ? " (end of block)" : "");
        req->PrintInfo(LOGFS, LOG_ERROR, "\t");
        return false;
      }
    }
    if (damage != nullptr) {
      gSysLog.LogMsg(LOGFS, LOG_ERROR, 1037,
                     "ReadFile: damaged data block (%s) BlockID=%u BlockLength=%u BlockPos=%llu "
                     "Version=%u Pos=%llu Len=%u\n",
                     damage, blockId, blockLength, static_cast<unsigned long long>(at),
                     head.Version(), static_cast<unsigned long long>(head.Pos()), len);
      req->PrintInfo(LOGFS, LOG_ERROR, "\t");
      return false;
    }
    walked.push_back(WalkedLog{at + LogHeader::kSize, present, head.Pos()});
    at += LogHeader::kSize + static_cast<u64>(present);
  }
  if (!PlacedLogsMatchBlock(LogList, req, walked)) return false;
  TRQ_MSG(LOGFS, 150, "req=%p BlockID=%u BlockLength=%u logs verified\n", static_cast<void*>(req),
          blockId, blockLength);
  return true;
}
