#include "ZLibWrapper/Crc32c.h"

#include <cstring>

#include "ZLibWrapper/LibraryCrc32c.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <nmmintrin.h>
#endif

namespace {

constexpr u32 kCastagnoli = 0x82F63B78u;

struct ByteTable {
  u32 v[256];
};

constexpr ByteTable MakeByteTable() {
  ByteTable t{};
  for (u32 n = 0; n < 256; ++n) {
    u32 c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCastagnoli : c >> 1;
    t.v[n] = c;
  }
  return t;
}

constexpr ByteTable kByteTable = MakeByteTable();
static_assert(kByteTable.v[1] == 0xF26B8303u && kByteTable.v[128] == 0x82F63B78u);

constexpr u32 TableStep(u32 crc, u8 b) { return (crc >> 8) ^ kByteTable.v[(crc ^ b) & 0xFF]; }

// The register's run over zero bytes is linear over GF(2): a 32x32 bit matrix,
// held as the images of the 32 unit vectors.
struct Gf2Matrix {
  u32 col[32];
};

constexpr u32 Apply(const Gf2Matrix& m, u32 v) {
  u32 r = 0;
  for (int i = 0; v != 0; ++i, v >>= 1)
    if (v & 1) r ^= m.col[i];
  return r;
}

constexpr Gf2Matrix Square(const Gf2Matrix& m) {
  Gf2Matrix r{};
  for (int i = 0; i < 32; ++i) r.col[i] = Apply(m, m.col[i]);
  return r;
}

// The matrix of 2^log2Bytes zero bytes.
constexpr Gf2Matrix ZeroBytes(int log2Bytes) {
  Gf2Matrix m{};
  m.col[0] = kCastagnoli;  // one zero bit
  for (int i = 1; i < 32; ++i) m.col[i] = 1u << (i - 1);
  for (int i = 0; i < 3 + log2Bytes; ++i) m = Square(m);
  return m;
}

// Moves a register over a run of zero bytes of one fixed length: four byte
// lookups instead of the run. Register after A then B, from c:
// Shift_|B|(register after A from c) ^ (register after B from 0).
struct ShiftTable {
  u32 t[4][256];
};

constexpr ShiftTable MakeShiftTable(int log2Bytes) {
  const Gf2Matrix m = ZeroBytes(log2Bytes);
  ShiftTable s{};
  for (int k = 0; k < 4; ++k)
    for (u32 b = 0; b < 256; ++b) s.t[k][b] = Apply(m, b << (8 * k));
  return s;
}

[[maybe_unused]] inline u32 Shift(const ShiftTable& s, u32 crc) {
  return s.t[0][crc & 0xFF] ^ s.t[1][(crc >> 8) & 0xFF] ^ s.t[2][(crc >> 16) & 0xFF] ^
         s.t[3][crc >> 24];
}

// Lanes of the hardware body: the instruction's latency is three of its issue
// slots, so three independent registers keep it busy.
constexpr size_t kLongLane = 4096;
constexpr size_t kMiddleLane = 1024;
constexpr size_t kShortLane = 256;
[[maybe_unused]] constexpr ShiftTable kLongShift = MakeShiftTable(12);
[[maybe_unused]] constexpr ShiftTable kMiddleShift = MakeShiftTable(10);
[[maybe_unused]] constexpr ShiftTable kShortShift = MakeShiftTable(8);
static_assert(size_t{1} << 12 == kLongLane && size_t{1} << 10 == kMiddleLane &&
              size_t{1} << 8 == kShortLane);

using Body = Crc32cBody;

#if defined(__x86_64__)

__attribute__((target("sse4.2"))) inline u64 Lane8(u64 crc, const u8* p) {
  u64 word;
  std::memcpy(&word, p, 8);
  return _mm_crc32_u64(crc, word);
}

// Three lanes of `lane` bytes each from p, continued from crc.
__attribute__((target("sse4.2"))) inline u32 ThreeLanes(u32 crc, const u8* p, size_t lane,
                                                        const ShiftTable& shift) {
  u64 a = crc, b = 0, c = 0;
  const u8* q = p + lane;
  const u8* r = q + lane;
  for (size_t i = 0; i < lane; i += 8) {
    a = Lane8(a, p + i);
    b = Lane8(b, q + i);
    c = Lane8(c, r + i);
  }
  u32 out = Shift(shift, static_cast<u32>(a)) ^ static_cast<u32>(b);
  return Shift(shift, out) ^ static_cast<u32>(c);
}

__attribute__((target("sse4.2"))) u32 HardwareBody(u32 crc, const u8* data, size_t length) {
  while (length >= 3 * kLongLane) {
    crc = ThreeLanes(crc, data, kLongLane, kLongShift);
    data += 3 * kLongLane;
    length -= 3 * kLongLane;
  }
  while (length >= 3 * kMiddleLane) {
    crc = ThreeLanes(crc, data, kMiddleLane, kMiddleShift);
    data += 3 * kMiddleLane;
    length -= 3 * kMiddleLane;
  }
  while (length >= 3 * kShortLane) {
    crc = ThreeLanes(crc, data, kShortLane, kShortShift);
    data += 3 * kShortLane;
    length -= 3 * kShortLane;
  }
  u64 c = crc;
  while (length >= 8) {
    c = Lane8(c, data);
    data += 8;
    length -= 8;
  }
  u32 r = static_cast<u32>(c);
  while (length-- != 0) r = _mm_crc32_u8(r, *data++);
  return r;
}

// One query of the processor's feature bits. (The compiler's
// __builtin_cpu_supports would link its support library's start-up
// constructor, which asks the processor a dozen questions in every process;
// under a hypervisor each one traps.)
bool ProcessorHasInstruction() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSE4_2) != 0;
}

#else

u32 HardwareBody(u32 crc, const u8* data, size_t length) {
  return Crc32c::TableUpdate(crc, data, length);
}

bool ProcessorHasInstruction() { return false; }

#endif

// A body only when it gives the table's values: the check vector of the
// standard, and a run long enough for every lane and the combination. The
// run and the table's register after it are worked out by the compiler, so
// the check at the first call costs only the bodies' own passes.
constexpr size_t kCheckRunLength = 3 * kLongLane + 3 * kMiddleLane + 3 * kShortLane + 13;
constexpr u32 kCheckRunStart = 0x12345678u;

struct CheckRun {
  u8 b[kCheckRunLength];
};

constexpr CheckRun MakeCheckRun() {
  CheckRun run{};
  u32 x = 1;
  for (u8& b : run.b) {
    x = x * 1103515245u + 12345u;
    b = static_cast<u8>(x >> 23);
  }
  return run;
}

constexpr u32 TableRegister(u32 crc, const u8* data, size_t length) {
  while (length-- != 0) crc = TableStep(crc, *data++);
  return crc;
}

constexpr CheckRun kCheckRun = MakeCheckRun();
constexpr u32 kCheckRunRegister = TableRegister(kCheckRunStart, kCheckRun.b, kCheckRunLength);
constexpr u8 kCheckDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(TableRegister(0xFFFFFFFFu, kCheckDigits, 9) == 0x1CF96D7Cu);

bool MatchesTable(Body body) {
  if (body(0xFFFFFFFFu, kCheckDigits, 9) != 0x1CF96D7Cu) return false;
  return body(kCheckRunStart, kCheckRun.b, kCheckRunLength) == kCheckRunRegister;
}

// The library's body where it is faster: past the first few hundred bytes,
// where its folding pays for its setting up.
constexpr size_t kLibraryFrom = 256;
Body gLibrary = nullptr;

u32 InstructionAndLibraryBody(u32 crc, const u8* data, size_t length) {
  return length < kLibraryFrom ? HardwareBody(crc, data, length) : gLibrary(crc, data, length);
}

struct Choice {
  Body body;
  const char* name;
};

Choice Choose() {
  if (!Crc32c::HardwareAvailable() || !MatchesTable(&HardwareBody))
    return {&Crc32c::TableUpdate, "table"};
  gLibrary = LibraryCrc32c();
  if (gLibrary != nullptr && MatchesTable(gLibrary))
    return {&InstructionAndLibraryBody, "instruction and library"};
  return {&HardwareBody, "instruction"};
}

const Choice& Chosen() {
  static const Choice choice = Choose();
  return choice;
}

}  // namespace

// The codec wrapper's name for the table (declared in ZlibWrapper.h).
const u32 (&crc_c)[256] = kByteTable.v;

const u32 (&Crc32c::Table())[256] { return kByteTable.v; }

u32 Crc32c::Update(u32 crc, const u8* data, size_t length) {
  if (data == nullptr || length == 0) return crc;
  return Chosen().body(crc, data, length);
}

u32 Crc32c::TableUpdate(u32 crc, const u8* data, size_t length) {
  if (data == nullptr) return crc;
  while (length >= 8) {
    crc = TableStep(crc, data[0]);
    crc = TableStep(crc, data[1]);
    crc = TableStep(crc, data[2]);
    crc = TableStep(crc, data[3]);
    crc = TableStep(crc, data[4]);
    crc = TableStep(crc, data[5]);
    crc = TableStep(crc, data[6]);
    crc = TableStep(crc, data[7]);
    data += 8;
    length -= 8;
  }
  while (length-- != 0) crc = TableStep(crc, *data++);
  return crc;
}

bool Crc32c::HardwareAvailable() { return ProcessorHasInstruction(); }

u32 Crc32c::HardwareUpdate(u32 crc, const u8* data, size_t length) {
  if (data == nullptr) return crc;
  return HardwareBody(crc, data, length);
}

bool Crc32c::UsesHardware() { return Chosen().body != &Crc32c::TableUpdate; }

const char* Crc32c::BodyName() { return Chosen().name; }
