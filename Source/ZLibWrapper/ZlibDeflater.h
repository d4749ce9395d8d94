// ZlibDeflater: the engine's deflate, built around the installed zlib.
//
// The engine's deflate differs from plain zlib in three points: a fourth
// wrapper mode (zlib header, no check value), a compression type on every call
// that sets level and strategy anew, and a process-wide detection mode that
// chooses between zlib's full string matching and a fast matching that keeps
// no hash chains. This class produces those streams with the installed zlib's
// raw deflate: it writes the zlib or gzip header and trailer itself, sets level
// and strategy per call, and tunes the raw deflate so that its matching is the
// one the call asks for.
//
// One object lives inside each vb_z_stream and works on that stream's zlib
// record; it holds only the framing state (pending header or trailer bytes,
// the check value, the flush history). Results are zlib's status codes.
//
// The bytes are those of the engine's reference deflate for a stream made in
// one call (all input, then flush 2 or 4) and for input fed in pieces without
// flush; a stream continued after a flush, a change of type between calls of
// one stream, and a partial flush may differ in their compressed bytes (still
// valid deflate data). Replacing this class replaces the deflate side of the
// wrapper without touching its callers.
#pragma once

#include <zlib.h>

#include "SysUtils/SysTypes.h"

class ZlibDeflater {
 public:
  // Wrapper modes of a stream.
  enum Wrap : int { kRaw = 0, kZlib = 1, kGzip = 2, kCheckless = 3 };

  // The process-wide detection mode: 0 fast matching, anything else full
  // matching. Written by z_setDetectionMode, read by every deflate call.
  static int dMode;

  ZlibDeflater();
  ~ZlibDeflater() = default;
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;

  // Window bits choose the mode: negative raw, 0..15 zlib, 16..31 gzip, 32 and
  // above check-less zlib; the remaining bits must be 8..15 (8 becomes 9).
  // Level 0..9 or -1 (6), method 8, memory level 1..9, strategy 0..4; -2 for
  // anything else, -4 when zlib's state cannot be allocated.
  int Init(z_stream* strm, int level, int method, int windowBits, int memLevel, int strategy);
  // Starts a new stream with the same parameters; the tuning comes from the
  // level of the last call (or of the initialisation).
  int Reset(z_stream* strm);
  // Compresses with the given flush (0..4) and compression type (0 level 1;
  // 1 or 2 Huffman only; anything else level 4). fullMatching selects zlib's
  // hash-chain matching for level 1; fast matching otherwise.
  int Deflate(z_stream* strm, int flush, u32 type, bool fullMatching);
  // Frees zlib's state (not the record). Safe to call when never initialised.
  int End(z_stream* strm);

  bool initialised() const { return m_Initialised; }
  Wrap wrap() const { return m_Wrap; }
  // Window bits in force (8 given becomes 9).
  int windowBits() const { return m_WindowBits; }

 private:
  enum Status : int { kInit, kBusy, kTrailer };

  void QueueHeader(int level, int strategy);
  void QueueTrailer(const z_stream* strm);
  // Copies pending framing bytes to the output; counts them in total_out.
  void FlushPending(z_stream* strm);
  bool PendingEmpty() const { return m_PendingPos == m_PendingLen; }
  // Sets the raw deflate's level, strategy and tuning for this call.
  void Configure(z_stream* strm, int level, int strategy, bool fullMatching);
  int Fail(z_stream* strm, int code);

  bool m_Initialised;
  Wrap m_Wrap;
  int m_WindowBits;
  int m_LevelInForce;  // level of the last call; reset loads its tuning row
  int m_RowLevel;      // level whose tuning row is in force
  Status m_Status;
  int m_LastFlush;     // flush of the previous call, -1 after running out of space
  int m_InnerLastFlush; // the same as the installed zlib keeps it (-2 after reset)
  u32 m_Check;         // running check value (Adler-32, CRC-32, or 0/1)
  bool m_SymbolsEmpty; // no compressed symbols are waiting inside zlib
  bool m_Called;       // the raw deflate has been called since the reset
  int m_RawLevel;      // level and strategy the raw deflate now has
  int m_RawStrategy;
  u8 m_Pending[16];
  u32 m_PendingLen;
  u32 m_PendingPos;
};

// Sets the process-wide detection mode and returns 1.
int z_setDetectionMode(int mode);
