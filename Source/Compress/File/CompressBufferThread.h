// CCompressBufferThread: runs a request's compression task.
//
// The task runs on the caller's thread, inside CallTask; the thread argument
// is kept for the callers' shape and ignored (every caller passes null).
// CallTask reads the request's TaskCommand, runs the matching task method of
// the request's segment (request -> finst -> m_pFile -> segment) with the
// process's one CompressThrAllocHelper, and sets TaskDone to 1, also after an
// invalid command. Everything else the task reads and writes is the task's.
//
// The helper is built and initialised at the first task and kept until exit
// (pThrAllocHelper). A failed initialisation ends the process with
// kResourceFailureExitCode, never 0 (0 tells the recovery program that the
// input was left alone).
#pragma once

#include "SysUtils/SysTypes.h"

class CompressThrAllocHelper;
class FileRequest;

class CCompressBufferThread {
 public:
  static constexpr int kResourceFailureExitCode = 124;

  // Task commands (FileRequest::TaskCommand).
  static constexpr u32 kTaskCompressIndex = 1;
  static constexpr u32 kTaskCompressLog = 2;
  static constexpr u32 kTaskUncompressIndexBlock = 3;
  static constexpr u32 kTaskUncompressLogBlock = 4;
  static constexpr u32 kTaskUncompressLogScan = 5;
  static constexpr u32 kTaskUncompressLogScanPages = 6;
  static constexpr u32 kTaskLoadLastBlock = 7;
  static constexpr u32 kTaskLoadLastBlockFromCache = 8;

  static void CallTask(FileRequest* req, CCompressBufferThread* thread);

  // The process's task resources; null until the first task.
  static CompressThrAllocHelper* pThrAllocHelper;
};
