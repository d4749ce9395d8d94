/*
 * Runs one task to its end on the calling thread: builds the shared helper if there is none, finds
 * the segment through the request, and lets the command choose the segment method.
 */
#include "Compress/File/CompressBufferThread.h"

#include <cstdlib>

#include "Compress/File/CompressFile.h"
#include "Compress/File/CompressThrAllocHelper.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Segment/FileSegment.h"
#include "Utils/LogGroups.h"
#include "Utils/SysLog.h"
#include "Utils/trq_sequence/TracePoint.h"

CompressThrAllocHelper* CCompressBufferThread::pThrAllocHelper = nullptr;

void CCompressBufferThread::CallTask(FileRequest* req, CCompressBufferThread* /*thread*/) {
  // There is no lock around this test, so the first tasks must not arrive on two threads at once.
  if (pThrAllocHelper == nullptr) {
    pThrAllocHelper = new CompressThrAllocHelper();
    if (!pThrAllocHelper->init()) {
      // 0 would tell the recovery program that the input was left alone.
      std::exit(kResourceFailureExitCode);
    }
  }
  const u32 command = req->TaskCommand;
  TRQ_MSG(LOGFS, 150, "req=%p TaskCommand=%u\n", static_cast<void*>(req), command);
  FileSegment* segment = nullptr;
  // Any link of this path may be null; segment then stays null and is judged below.
  if (req->finst != nullptr && req->finst->m_pFile != nullptr)
    segment = req->finst->m_pFile->segment;

  // Only the valid commands, 1 to 8, need a segment here. Command 9 without one goes on to the
  // switch and is logged as a wrong command (3508), not as a missing segment (3509).
  if (command >= kTaskCompressIndex && command <= kTaskLoadLastBlockFromCache &&
      segment == nullptr) {
    // A task is issued only by a segment step, so this is a broken request.
    gSysLog.LogMsg(LOGFS, LOG_ERROR, 3509, "CallTask: request without segment (cmd=%d)\n",
                   static_cast<int>(command));
  } else {
    CompressThrAllocHelper* helper = pThrAllocHelper;
    switch (command) {
      case kTaskCompressIndex:
        segment->TaskCompressIndex(req, helper);
        break;
      case kTaskCompressLog:
        segment->TaskCompressLog(req, helper);
        break;
      case kTaskUncompressIndexBlock:
        segment->TaskUncompressIndexBlock(req, helper);
        break;
      case kTaskUncompressLogBlock:
        segment->TaskUncompressLogBlock(req, helper);
        break;
      case kTaskUncompressLogScan:
        segment->TaskUncompressLogScan(req, helper);
        break;
      case kTaskUncompressLogScanPages:
        segment->TaskUncompressLogScanPages(req, helper);
        break;
      case kTaskLoadLastBlock:
        segment->TaskLoadLastBlock(req, helper);
        break;
      case kTaskLoadLastBlockFromCache:
        segment->TaskLoadLastBlockFromCache(req, helper);
        break;
      default:
        gSysLog.LogMsg(LOGFS, LOG_ERROR, 3508, "CompressBufferThreadMain Wrong Command (%d)\n",
                       static_cast<int>(command));
        break;
    }
  }
  // Set on the error paths too. The request is written after the task, so a task method must not
  // have freed it.
  req->TaskDone = 1;
}
