// IsalInflater: the inflate accelerator over ISA-L's igzip (isal_inflate), for
// one raw or check-less zlib stream with a 32 KiB window.
//
// In the check-less mode the class reads the two header bytes itself; ISA-L
// then decodes the raw deflate data up to the last flush point of the input it
// was given (the end of the last 00 00 FF FF there that ends an empty stored
// block, as a sync flush leaves it). Behind that point zlib decodes, with
// ISA-L's last 32 KiB of output as its window (ISA-L keeps them at the end of
// its own output buffer while it stands between blocks with all output given;
// the class checks the last bytes against its own copy of them and decodes
// the stream again with zlib where they differ): the block's cut last log,
// the zero bytes after the last one, the reading ahead that zlib does when
// the output space is full. So a stream ends as zlib ends it, to the byte. When
// ISA-L reports anything but progress (a damaged stream, a final block, input
// that ends inside a block) or a call asks for what only zlib does (Z_FINISH,
// Z_BLOCK, Z_TREES, no output space), zlib decodes the stream again from its
// first byte, the output given before into a scratch area, answers the call
// and keeps the stream to its end. For that the class keeps a copy of the
// input ISA-L took in.
//
// One difference remains: zlib refuses a dynamic block whose code lengths
// leave codes unassigned (an incomplete set, but for a single one-bit code),
// ISA-L decodes it. Such a block can only come from damage; when its codes
// decode without any other fault up to the last flush point, the plain bytes
// are ISA-L's where zlib would have reported a data error.
//
// Owned by the stream's ZlibInflater. Input and output buffers need only live
// through each call, as with zlib.
#pragma once

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstddef>
#include <vector>

#include "SysUtils/SysTypes.h"
#include "ZLibWrapper/InflateAccelerator.h"

class IsalInflater final : public InflateAccelerator {
 public:
  explicit IsalInflater(bool checkless);

  void Restart() override;
  bool Engaged() const override { return m_Phase != kHandedOver; }
  int Inflate(z_stream* strm, int flush, ZlibInflater& exact) override;

  // The end of the last flush point in [begin, end), or null when there is none.
  static const Bytef* LastFlushPoint(const Bytef* begin, const Bytef* end);

 private:
  enum Phase { kHeader, kDecoding, kHandedOver };
  static constexpr u32 kWindow = 32768;
  static constexpr u32 kTail = 64;

  // The caller's fields as a call came, and the input kept until then: a call
  // handed to zlib is answered from there.
  struct CallStart {
    Bytef* nextIn;
    uInt availIn;
    Bytef* nextOut;
    uInt availOut;
    uLong totalIn;
    uLong totalOut;
    uLong adler;
    size_t kept;
  };

  void FollowInput(const z_stream* strm);
  bool TakeHeader(z_stream* strm);
  int Decode(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start);
  bool RunIsal(z_stream* strm);
  bool BetweenBlocks() const;
  int ZlibFromFence(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start);
  int ZlibFromStart(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start);
  int ReplayGivenOutput(z_stream* strm, ZlibInflater& exact, const CallStart& start, size_t* pos);
  int AnswerCall(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start,
                 size_t* pos);
  void Feed(z_stream* strm, const CallStart& start, size_t pos);
  void PlaceInput(z_stream* strm, size_t pos) const;
  void Keep(const u8* data, size_t length);
  void Remember(const u8* data, size_t length);
  const u8* Window(u32* length) const;
  static bool Progressed(const z_stream* strm, const CallStart& start);

  inflate_state m_State;
  Phase m_Phase;
  const bool m_Checkless;
  // The caller's input as the last call left it; the region it belongs to,
  // where that region starts in the stream, and how far ISA-L may read in it.
  const Bytef* m_LeftIn;
  uInt m_LeftAvail;
  const Bytef* m_RegionStart;
  const Bytef* m_RegionEnd;
  size_t m_RegionOffset;
  const Bytef* m_Fence;
  // Every input byte taken in since the stream's first, in order.
  std::vector<u8> m_Kept;
  // How many output bytes were given in all, and the last of them.
  u64 m_Given;
  u8 m_Tail[kTail];
  u32 m_TailLen;
};
