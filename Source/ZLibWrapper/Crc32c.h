// Crc32c: the CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) register
// update behind ZlibWrapper::vb_oct_crc32. The register is continued from the
// value given and returned as it stands: no inversion at the start or the end.
//
// The bodies give the same values bit for bit. The byte table is the portable
// body (every build and processor) and the reference the tests hold the
// others to. The hardware body uses the processor's CRC-32C instruction
// (x86-64 with SSE4.2), three lanes at a time over long runs. Where the build
// links a library body (LibraryCrc32c: ISA-L's on Linux) it takes the runs of
// a few hundred bytes and more. Update() takes the hardware bodies when this
// build has them, the processor reports the instruction and each body
// reproduces the table on known data; the choice is made once, at the first
// call, and holds for the process.
//
// Nothing is kept between calls; data must only live through the call.
#pragma once

#include <cstddef>

#include "SysUtils/SysTypes.h"

class Crc32c {
 public:
  // The 256-entry table: entry n is n put through eight reflected steps.
  static const u32 (&Table())[256];

  // The register after `length` bytes, with the body chosen for the process.
  static u32 Update(u32 crc, const u8* data, size_t length);

  // The table body, one byte at a time (eight per pass).
  static u32 TableUpdate(u32 crc, const u8* data, size_t length);

  // True when this build has the hardware body and the processor has the
  // instruction. HardwareUpdate may only be called then.
  static bool HardwareAvailable();
  static u32 HardwareUpdate(u32 crc, const u8* data, size_t length);

  // True when Update uses the processor's instruction in this process; the
  // bodies it uses, in words ("table", "instruction", "instruction and
  // library").
  static bool UsesHardware();
  static const char* BodyName();
};
