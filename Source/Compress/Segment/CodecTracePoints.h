// CodecTracePoints: the trace points around the segment tasks' codec calls,
// the deflate and inflate of an index group (task 1) and the inflate of a log
// block (task 4).
//
// Each point prints the request, its instance, the file, a label with the
// stage number 7777, the stream's name and address and the stream's counters,
// then a result. Every call site has points of its own: CodecCallPoints is a
// template on the operation the points report under (a literal that lives for
// the process) and on the call's number, and each instantiation keeps its own
// point ids. InflatePoints is the log block task's pair, which also reports a
// failed call. Owns nothing: request, file and stream are read during the
// call only.
#pragma once

#include "Compress/Request/FileRequest.h"
#include "Compress/Request/TracePointer.h"
#include "Utils/trq_sequence/NamedTracePoint.h"
#include "ZLibWrapper/ZlibWrapper.h"

class CompressFile;

// The format and the stage number of the codec points.
inline constexpr char kCodecPointFormat[] =
    "req=%p finst=%p file=%p %s=%d %s=%p avail_in=%d avail_out=%d total_in=%u total_out=%u "
    "rc=%d\n";
inline constexpr int kCodecPointStage = 7777;

// The points of one codec call: Before just ahead of it (result 0), After
// with the result as given, Failed at level 50 for a call that failed.
template <const char* kOperation, int kCall>
struct CodecCallPoints {
  static void Before(const FileRequest* req, const CompressFile* file, const char* label,
                     const char* stream, const vb_z_stream* strm) {
    TRQ_DETAIL_IN(kOperation, LOGFS, 200, kCodecPointFormat, P(req), P(req->finst), P(file), label,
                  kCodecPointStage, stream, P(strm), static_cast<int>(strm->avail_in()),
                  static_cast<int>(strm->avail_out()), static_cast<u32>(strm->total_in()),
                  static_cast<u32>(strm->total_out()), 0);
  }
  static void After(const FileRequest* req, const CompressFile* file, const char* label,
                    const char* stream, const vb_z_stream* strm, int rc) {
    TRQ_DETAIL_IN(kOperation, LOGFS, 200, kCodecPointFormat, P(req), P(req->finst), P(file), label,
                  kCodecPointStage, stream, P(strm), static_cast<int>(strm->avail_in()),
                  static_cast<int>(strm->avail_out()), static_cast<u32>(strm->total_in()),
                  static_cast<u32>(strm->total_out()), rc);
  }
  static void Failed(const FileRequest* req, const CompressFile* file, const char* label,
                     const char* stream, const vb_z_stream* strm, int rc) {
    TRQ_DETAIL_IN(kOperation, LOGFS, 50, kCodecPointFormat, P(req), P(req->finst), P(file), label,
                  kCodecPointStage, stream, P(strm), static_cast<int>(strm->avail_in()),
                  static_cast<int>(strm->avail_out()), static_cast<u32>(strm->total_in()),
                  static_cast<u32>(strm->total_out()), rc);
  }
};

// The operation the log block task's points report under.
inline constexpr char kUncompressLogBlockTask[] = "TaskUncompressLogBlock";

// A call that could make no progress (the output full, the input used up)
// ends the loop without being an error of the stream.
inline bool InflateFailed(int rc) { return rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR; }

// The log block task's points around one of its inflate calls: Before just
// ahead of it, After with its result ("uncmplog2" with result 0 when the call
// went on; the error line 7 and "uncmplog-error" at level 50 when it failed).
template <int kCall>
struct InflatePoints {
  using Points = CodecCallPoints<kUncompressLogBlockTask, kCall>;
  static void Before(const FileRequest* req, const CompressFile* file, const vb_z_stream* strm) {
    Points::Before(req, file, "uncmplog", "strmd", strm);
  }
  static void After(const FileRequest* req, const CompressFile* file, const vb_z_stream* strm,
                    int rc) {
    if (InflateFailed(rc)) {
      TRQ_DETAIL_IN(kUncompressLogBlockTask, LOGFS, 50,
                    "req=%p Inflate Error 7: avail_in=%u avail_out=%u rc=%d ReadBlockID=%u\n",
                    P(req), strm->avail_in(), strm->avail_out(), rc, req->TaskInputBlockID);
      Points::Failed(req, file, "uncmplog-error", "strmd", strm, rc);
    } else {
      Points::After(req, file, "uncmplog2", "strmd", strm, 0);
    }
  }
};
