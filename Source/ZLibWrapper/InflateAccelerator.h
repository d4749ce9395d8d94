// InflateAccelerator: a faster decoder that one inflate stream hands its work
// to, answering every call as zlib's inflate answers it.
//
// A ZlibInflater whose mode allows it (raw deflate or the check-less zlib mode,
// 32 KiB window) makes one when the stream is initialised and gives it each
// inflate call while Engaged() is true. Where the accelerator cannot be sure of
// zlib's answer it hands the stream to zlib (the ZlibInflater passed in), which
// then decodes it to its end; Restart() (the stream's reset) engages it again.
// It is owned by its ZlibInflater and lives as long as the stream.
//
// What a call returns is zlib's: the plain bytes, the return code, the message
// and the totals. One thing differs while the output space fills before the
// input is used up: the accelerator may have taken in more of the input than
// zlib would have (it decodes ahead into its own buffer), and next_in, avail_in
// and total_in then say so. Wherever a call ends short of its output space (an
// error, the end of the input, the end of the stream) and at the last flush
// point of the input, the input fields are zlib's too.
//
// The build decides which accelerator there is (the Linux build's decodes with
// ISA-L); MakeInflateAccelerator returns null when there is none.
#pragma once

#include <zlib.h>

class ZlibInflater;

class InflateAccelerator {
 public:
  virtual ~InflateAccelerator() = default;

  // The stream starts again from its first byte (initialisation or reset).
  virtual void Restart() = 0;
  // True while the accelerator decodes the stream; false from the call that
  // handed it to zlib until the next Restart.
  virtual bool Engaged() const = 0;
  // One inflate call on `strm`; `exact` is the stream's zlib road.
  virtual int Inflate(z_stream* strm, int flush, ZlibInflater& exact) = 0;
};

// The build's accelerator for a stream with a 32 KiB window, in the check-less
// zlib mode (checkless) or raw; null when the build has none or memory is
// short. The caller owns the result.
InflateAccelerator* MakeInflateAccelerator(bool checkless);
