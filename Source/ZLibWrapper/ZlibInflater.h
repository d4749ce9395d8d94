// ZlibInflater: the engine's inflate, built on the installed zlib.
//
// Window bits choose the mode as zlib does: 8..15 zlib, 24..31 gzip, 40..47 the
// check-less zlib mode (a zlib header is required, the four trailer bytes are
// read before the stream ends but never compared, and no check value is
// computed), -8..-15 raw. Every other value is refused with -2.
//
// One object lives inside each vb_z_stream and remembers that stream's mode;
// zlib's own state lives in the stream record. Results are zlib's status codes
// and messages. The inflate window is allocated by zlib when it is first
// needed; the initialisation checks beforehand that such a window can be
// allocated, so that a stream that initialised does not fail for it later.
#pragma once

#include <zlib.h>

#include "SysUtils/SysTypes.h"

class ZlibInflater {
 public:
  enum Wrap : int { kRaw = 0, kZlib = 1, kGzip = 2, kCheckless = 3 };

  ZlibInflater();
  ~ZlibInflater() = default;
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

 private:
  bool m_Initialised;
  Wrap m_Wrap;
};
