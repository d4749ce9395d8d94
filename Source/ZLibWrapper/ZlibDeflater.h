// ZlibDeflater: the engine's deflate, an encoder of its own.
//
// The engine's deflate differs from plain zlib in three points: a fourth
// wrapper mode (zlib header, no check value), a compression type on every call
// that sets level and strategy anew, and a process-wide detection mode that
// chooses between full string matching along hash chains and a fast matching
// with one candidate per hash. The reload of a container's last write block
// deflates the block's logs again and compares the bytes with those stored, so
// every call must give the bytes of the reference deflate that wrote them for
// the same input, parameters and flush sequence, also when a stream is
// continued after a flush. The installed zlib cannot give those for continued
// streams; this class therefore implements deflate itself (RFC 1951): the
// window and matching are DeflateMatcher's, the blocks DeflateTrees', the bits
// DeflateOutput's; this class adds the framing and the flush rules.
//
// One object lives inside each vb_z_stream and works on that stream's zlib
// record (input, output, totals, adler, msg); it never touches zlib's state
// pointer. Results are zlib's status codes.
#pragma once

#include <zlib.h>

#include <memory>

#include "SysUtils/SysTypes.h"

class ZlibDeflater {
 public:
  // Wrapper modes of a stream.
  enum Wrap : int { kRaw = 0, kZlib = 1, kGzip = 2, kCheckless = 3 };

  // The process-wide detection mode: 0 fast matching, anything else full
  // matching. Written by z_setDetectionMode, read by every deflate call.
  static int dMode;

  ZlibDeflater();
  ~ZlibDeflater();
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;

  // Window bits choose the mode: negative raw, 0..15 zlib, 16..31 gzip, 32 and
  // above check-less zlib; the remaining bits must be 8..15 (8 becomes 9).
  // Level 0..9 or -1 (6), method 8, memory level 1..9, strategy 0..4; -2 for
  // anything else, -4 when the state cannot be allocated.
  int Init(z_stream* strm, int level, int method, int windowBits, int memLevel, int strategy);
  // Starts a new stream with the same parameters; the tuning row is that of
  // the level of the last call (or of the initialisation or parameter change).
  int Reset(z_stream* strm);
  // Compresses with the given flush (0..4) and compression type (0 level 1;
  // 1 or 2 Huffman only; anything else level 4). fullMatching selects the
  // hash chains for level 1; fast matching otherwise. No flush separates two
  // calls of different levels.
  int Deflate(z_stream* strm, int flush, u32 type, bool fullMatching);
  // Changes level and strategy as the reference does: when the block function
  // changes and input has been seen, a partial flush with type 0 first (which
  // leaves level 1 in force); then the row of `level` is loaded unless that
  // level is in force. The next call's type replaces level and strategy; the
  // row stays. Returns the flush's result, -2 for bad parameters.
  int Params(z_stream* strm, int level, int strategy);
  // Frees the state (not the record); -3 when the stream was left unfinished
  // after it started, as zlib reports it. -2 when never initialised.
  int End(z_stream* strm);

  // Presets the history from a dictionary (its last window size - 262 bytes
  // count): zlib and check-less streams before their header is written, raw
  // streams before any input; gzip streams and null dictionaries -2. The
  // check value becomes the dictionary's Adler-32 in zlib mode, 0 in the
  // check-less mode, and the header then names the dictionary by it.
  int SetDictionary(z_stream* strm, const u8* dictionary, u32 length);
  // Makes `dest` (record and state) a copy of this stream `source`, so that
  // both go on independently; `into` is dest's deflater, whose earlier state
  // is freed. -2 without a state, -4 without memory (dest's state then none).
  int Copy(z_stream* dest, ZlibDeflater* into, const z_stream* source) const;
  // The most bytes one deflate call with finish can produce from sourceLen
  // bytes of input: the reference's tight bound for window bits 15 and
  // memory level 8, its conservative bound otherwise, each with the room of
  // a gzip header and trailer or a dictionary identifier where the stream has
  // one. Without a state, the conservative bound of a zlib stream.
  u64 Bound(const z_stream* strm, u64 sourceLen) const;
  // Replaces the bits waiting for output by the low `bits` (0..16) bits of
  // value; -2 for other counts or without a state.
  int Prime(z_stream* strm, int bits, int value);
  // Sets the matcher's good length, lazy limit, nice length and chain limit
  // until the next initialisation, reset or parameter change to another
  // level; -2 without a state.
  int Tune(z_stream* strm, int goodLength, int maxLazy, int niceLength, int maxChain);
  // Gives a gzip stream the fields of its header (flags, time, operating
  // system, extra field, name, comment, header CRC). The record must live
  // until the header has been written; -2 for other modes.
  int SetHeader(z_stream* strm, gz_header* head);

  bool initialised() const { return m_State != nullptr; }
  Wrap wrap() const { return m_Wrap; }
  // Window bits in force (8 given becomes 9).
  int windowBits() const { return m_WindowBits; }

 private:
  struct State;
  enum Status : int { kInit, kBusy, kFinish };

  void WriteHeader(z_stream* strm);
  void WriteTrailer(const z_stream* strm);
  // Runs the block function of the level in force, then the flush's ending;
  // true when the call must return 0 at once (more input wanted, or output
  // space ran out).
  bool Compress(z_stream* strm, int flush, bool fullMatching);
  int Fail(z_stream* strm, int code);

  std::unique_ptr<State> m_State;
  Wrap m_Wrap;
  int m_WindowBits;
  int m_Level;  // level of the last call, initialisation or parameter change
  int m_Strategy;
  Status m_Status;
  int m_LastFlush;  // flush of the previous call, -1 after running out of space
  bool m_TrailerDone;
  int m_MemLevel;
  gz_header* m_GzHead;  // the caller's, for a gzip stream's header
};

// Sets the process-wide detection mode and returns 1.
int z_setDetectionMode(int mode);
