// ZlibInflater: the engine's inflate, built on the installed zlib.
//
// Window bits choose the mode as zlib does: 8..15 zlib, 24..31 gzip, 40..47 the
// check-less zlib mode (a zlib header is required, the four trailer bytes are
// read before the stream ends but never compared, and no check value is
// computed), -8..-15 raw. Every other value is refused with -2. In zlib and
// gzip modes a check value of four zero bytes in the trailer is taken without
// comparison (a writer that kept no check value); any other value must be the
// data's, and a gzip stream's length is compared in either case.
//
// One object lives inside each vb_z_stream and remembers that stream's mode;
// zlib's own state lives in the stream record. Results are zlib's status codes
// and messages. The inflate window is allocated by zlib when it is first
// needed; the initialisation checks beforehand that such a window can be
// allocated, so that a stream that initialised does not fail for it later.
//
// A raw or check-less stream with a 32 KiB window is decoded by the build's
// InflateAccelerator (ISA-L on Linux) when there is one and accelerate_ was set
// at its initialisation; the accelerator answers as zlib does and hands the
// stream back to this class's zlib road where it must (InflateAccelerator.h).
// This class is the only one that calls zlib's inflate.
#pragma once

#include <zlib.h>

#include <memory>

#include "SysUtils/SysTypes.h"
#include "ZLibWrapper/InflateAccelerator.h"

class ZlibInflater {
 public:
  enum Wrap : int { kRaw = 0, kZlib = 1, kGzip = 2, kCheckless = 3 };

  // True: streams initialised from now on use the build's accelerator where
  // their mode allows. The system never clears it; tests do, to run the zlib
  // road alone.
  static bool accelerate_;

  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // -2 for window bits outside the four ranges, -4 when the state or the
  // window cannot be allocated (the state, if made, is freed by End).
  int Init(z_stream* strm, int windowBits);
  int Reset(z_stream* strm);
  int Inflate(z_stream* strm, int flush);
  // Frees zlib's state (not the record); -2 when never initialised.
  int End(z_stream* strm);

  bool initialised() const { return m_Initialised; }
  Wrap wrap() const { return m_Wrap; }
  // True while the accelerator decodes this stream.
  bool accelerated() const { return m_Accelerator != nullptr && m_Accelerator->Engaged(); }

  // The zlib road, for the accelerator. InflateZlib is one call of zlib's
  // inflate under this stream's mode. RestartZlib puts zlib's state back to
  // the stream's first byte (totals 0). ResumeZlib puts it at a byte-aligned
  // boundary between deflate blocks, `window` holding the last `windowLen`
  // bytes of output before it, with the totals then reading totalIn and
  // totalOut; the input and output fields, the message and the check field
  // are left as they were.
  int InflateZlib(z_stream* strm, int flush);
  int RestartZlib(z_stream* strm);
  int ResumeZlib(z_stream* strm, const u8* window, u32 windowLen, u64 totalIn, u64 totalOut);

 private:
  // zlib takes a dictionary in the middle of a stream only in raw mode: a
  // check-less stream resumed that way reads its four trailer bytes here.
  static constexpr int kTrailerBytes = 4;
  int TakeTrailer(z_stream* strm, int flush, bool progressed);
  int RestoreMode(z_stream* strm);
  // Keeps the last four input bytes that zlib consumed, the check value when
  // zlib has just compared it.
  void NoteConsumed(const Bytef* from, uInt count);
  void ClearZeroCheck();
  // A zero check value that zlib refused: the stream ends (zlib mode) or
  // reads its length (gzip), which TakeLength compares.
  int AcceptZeroCheck(z_stream* strm, int flush, const char* msgBefore, bool progressed);
  int TakeLength(z_stream* strm, int flush, bool progressed);

  bool m_Initialised;
  Wrap m_Wrap;
  int m_ZlibBits;
  // A check-less stream resumed in raw mode: trailer bytes still to read once
  // the raw stream has ended (-1 while it has not).
  bool m_ResumedRaw;
  int m_TrailerLeft;
  // A zero check value taken in zlib or gzip mode, and the gzip length after it.
  enum ZeroCheck : int { kNoZeroCheck, kLength, kZeroCheckEnded, kLengthFailed };
  ZeroCheck m_ZeroCheck;
  u8 m_Tail[4];
  u32 m_LengthBytes;  // the gzip length's bytes read so far (kLength)
  u32 m_Length;
  std::unique_ptr<InflateAccelerator> m_Accelerator;
};
