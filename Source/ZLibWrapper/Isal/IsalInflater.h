// IsalInflater: the inflate accelerator over ISA-L's igzip (isal_inflate), for
// one raw or check-less zlib stream with a 32 KiB window.
//
// In the check-less mode the class reads the two header bytes itself; ISA-L
// then decodes the raw deflate data. The input's last flush point (the end of
// the last 00 00 FF FF there that ends an empty stored block, as a sync flush
// leaves it) is a checkpoint: the first block header behind it is read as
// zlib reads it (BlockCodes; a header zlib would refuse is zlib's to report),
// and when the input ends inside that block, as a block's cut last log ends,
// the symbols ISA-L leaves undecoded at the end of its input are decoded with
// that header's codes and ISA-L's last 32 KiB of output, as zlib gives them.
// So a stream ends as zlib ends it, to the byte. ISA-L keeps that window at
// the end of its own output buffer while all output is given; the class
// checks its last bytes against its own copy of them, and ISA-L's codes
// against those it had right after the header. Inside a stored block ISA-L
// copies every byte there is, as zlib does: such an end needs nothing more.
//
// Where that cannot be done (the input ends in another block than the first
// behind the checkpoint, a long tail) zlib decodes from the checkpoint; where ISA-L reports anything but progress (a damaged stream, a
// final block, input that ends inside a block before any checkpoint) or a
// call asks for what only zlib does (Z_FINISH, Z_BLOCK, Z_TREES, no output
// space), zlib decodes again from the last checkpoint or the stream's first
// byte, the output given before into a scratch area, answers the call and
// keeps the stream to its end. For that the class keeps a copy of the input
// ISA-L took in and the window of the checkpoint.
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
#include "ZLibWrapper/BlockCodes.h"

class IsalInflater final : public InflateAccelerator {
 public:
  explicit IsalInflater(bool checkless);

  void Restart() override;
  bool Engaged() const override { return m_Phase != kHandedOver; }
  int Inflate(z_stream* strm, int flush, ZlibInflater& exact) override;

  // The end of the last flush point in [begin, end), or null when there is none.
  static const Bytef* LastFlushPoint(const Bytef* begin, const Bytef* end);

 private:
  // Before the stream's first block (check-less mode), before the input's
  // last flush point, behind it, after an input that ended inside a block
  // (every whole symbol given), and handed to zlib.
  enum Phase { kHeader, kDecoding, kBehindCheckpoint, kEnded, kHandedOver };
  static constexpr u32 kWindow = 32768;
  static constexpr u32 kLastGiven = 64;
  // Input behind the checkpoint longer than this is zlib's from there on.
  static constexpr size_t kLongestTail = 16384;

  // Where zlib can take the stream up: the kept input and the totals there,
  // the window, and the caller's fields as ISA-L stood there.
  struct Checkpoint {
    bool valid;
    u64 call;  // the call that passed it
    size_t kept;
    uLong totalIn;
    uLong totalOut;
    Bytef* nextIn;
    Bytef* nextOut;
    uInt availOut;
    u32 windowLen;
    u8 window[kWindow];
  };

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
  bool PassCheckpoint(z_stream* strm);
  void TakeCheckCodes();
  bool SaveCheckpoint(const z_stream* strm);
  bool SameCodesAsCheckpoint() const;
  int FinishBlock(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start);
  int ZlibFromFence(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start);
  int ZlibFromCheckpoint(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start);
  int ZlibFromStart(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start);
  void RestoreCall(z_stream* strm, const CallStart& start);
  int Replay(z_stream* strm, int flush, ZlibInflater& exact, const CallStart& start, size_t from);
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
  u8 m_LastGiven[kLastGiven];
  u32 m_LastGivenLen;
  // Calls so far; the checkpoint, ISA-L's codes of the first block behind it
  // (while it reads that block's header, and whether it has them), and
  // whether the input changed since (then zlib does not finish the block).
  u64 m_Calls;
  Checkpoint m_Check;
  BlockCodes m_BlockCodes;
  u8 m_CheckCodes[sizeof(inflate_huff_code_large) + sizeof(inflate_huff_code_small)];
  bool m_ReadingCheckHeader;
  bool m_HaveCheckCodes;
  bool m_RegionChangedBehind;
};
