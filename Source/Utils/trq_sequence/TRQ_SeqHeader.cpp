/*
 * Builds the text header at the front of the trace area and encodes the binary records that refer
 * to it. start() binds the area and writes the fixed lines; find() then parses a point's format
 * into type codes and adds its point line on first use. write() follows those codes to take
 * matching arguments from the va_list, so find() must have succeeded for an id before write() can
 * encode it. Header text goes through inSprintf(), which moves m_Pos forward.
 */
#include "Utils/trq_sequence/TRQ_SeqHeader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Utils/PrintLog.h"

namespace {

const char* const pVersion_ = "1.11";
const char* const pStartLineMark_ = "S_FMT";
const char* const pEndLineMark_ = "E_FMT\n";

// The "no space" print is made once per process.
bool gNoSpacePrinted = false;

void NoSpace(int line) {
  if (gNoSpacePrinted) return;
  gNoSpacePrinted = true;
  std::printf("ERROR %s,%d: there is no space in the header of the sequence.\n", "inSprintf", line);
}

}  // namespace

TRQ_SeqHeader::TRQ_SeqHeader() : m_pBase(nullptr), m_Length(0), m_Pos(0) {}

TRQ_SeqHeader::~TRQ_SeqHeader() = default;

bool TRQ_SeqHeader::start(u8* base, u64 length) {
  m_pBase = base;
  // A length of exactly 800000 is refused too, since it would leave no byte behind the header for
  // records.
  if (length <= kSectionSize) {
    std::printf("ERROR %s,%d: len=%llu to small.\n", "start", 39,
                static_cast<unsigned long long>(length));
    return false;
  }
  m_Length = kSectionSize;
  m_Pos = 0;
  m_Points.clear();
  // Null slots stand for points without a line yet, while an empty table tells find() and
  // lineData() that the header is not started.
  m_Points.resize(kPointSlots);
  return headerSection2Header();
}

bool TRQ_SeqHeader::stop() {
  m_Points.clear();
  m_pBase = nullptr;
  m_Length = 0;
  m_Pos = 0;
  return true;
}

bool TRQ_SeqHeader::inSprintf(const char* format, ...) {
  if (!m_pBase || m_Pos > m_Length) return false;
  const u64 room = m_Length - m_Pos;
  if (room <= 9) {
    NoSpace(368);
    return false;
  }
  char* at = reinterpret_cast<char*>(m_pBase + m_Pos);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(at, room, format, args);
  va_end(args);
  // A result equal to room already means a cut line, because the terminating zero needs a byte:
  // with room 20, at most 19 characters fit.
  if (n < 0 || static_cast<u64>(n) >= room) {
    // Keep the section one clean text: no cut line is left behind.
    std::memset(at, 0, room);
    NoSpace(390);
    return false;
  }
  // The terminating zero is not counted, so the next line overwrites it and the text stays
  // continuous.
  m_Pos += static_cast<u64>(n);
  return true;
}

bool TRQ_SeqHeader::headerSection2Header() {
  char buildMode[32];
  GetBuildMode(buildMode, sizeof buildMode);
  const unsigned order = 0x12345678;
  unsigned char bytes[4];
  // Copying the value out bytewise shows the memory order: a little-endian build prints 0x78 0x56
  // 0x34 0x12.
  std::memcpy(bytes, &order, 4);
  return inSprintf("Quillane Ltd. Sequence version %s\n", pVersion_) &&
         inSprintf("Engine version %s %s (Build %s)\n", "", buildMode, "41036") &&
         inSprintf(
             "char=%d short=%d int=%d long=%d long long=%d float=%d double=%d pointer=%d "
             "byte order=0x%x 0x%02x 0x%02x 0x%02x 0x%02x\n",
             static_cast<int>(sizeof(char)), static_cast<int>(sizeof(short)),
             static_cast<int>(sizeof(int)), static_cast<int>(sizeof(long)),
             static_cast<int>(sizeof(long long)), static_cast<int>(sizeof(float)),
             static_cast<int>(sizeof(double)), static_cast<int>(sizeof(void*)), order, bytes[0],
             bytes[1], bytes[2], bytes[3]) &&
         inSprintf("Header size %d (in bytes)\n", static_cast<int>(kSectionSize));
}

// The id is padded to five places, so id 42 starts its line with "S_FMT   42 ". A null format, as
// scope points pass, leaves just the function and line before the end mark.
bool TRQ_SeqHeader::formatLine2Header(const char* function, int line, const char* format, int id) {
  if (format)
    return inSprintf("%s%5d %s %d %s%s", pStartLineMark_, id, function, line, format,
                     pEndLineMark_);
  return inSprintf("%s%5d %s %d %s", pStartLineMark_, id, function, line, pEndLineMark_);
}

const TRQ_SeqHeader::TRQ_SeqLineHelper* TRQ_SeqHeader::lineData(unsigned id) const {
  if (id >= kPointSlots) {
    std::printf("ERROR %s,%d: %u too big (size=%ld).\n", "lineData", 480, id,
                static_cast<long>(kPointSlots));
    return nullptr;
  }
  if (id >= m_Points.size()) return nullptr;
  return m_Points[id].get();
}

TRQ_SeqHeader::TRQ_SeqLineHelper* TRQ_SeqHeader::find(unsigned id, const char* function, int line,
                                                      const char* format) {
  if (id >= kPointSlots) {
    std::printf("ERROR %s,%d: %u too big (size=%ld).\n", "find", 495, id,
                static_cast<long>(kPointSlots));
    return nullptr;
  }
  if (id >= m_Points.size()) return nullptr;  // not started
  if (m_Points[id]) return m_Points[id].get();
  std::unique_ptr<TRQ_SeqLineHelper> d = formatLine(format);
  // The cast cannot overflow, as the check above limits id to 4999.
  d->id = static_cast<i16>(id);
  m_Points[id] = std::move(d);
  if (!formatLine2Header(function ? function : "", line, format, static_cast<int>(id))) {
    // Emptying the slot again keeps the rule that a stored descriptor has its point line in the
    // header; a later call for this id tries once more.
    m_Points[id].reset();
    return nullptr;
  }
  return m_Points[id].get();
}

// Scans the format once. "%%" is plain text. Inside a conversion, flags, widths,
// precisions and length letters are skipped up to the conversion letter. An
// integer conversion is as wide as its argument on this build: ll, z, j and t
// make it 8 bytes, a single l the width of long (8 on Linux, 4 on Windows); a
// pointer is 8 bytes.
std::unique_ptr<TRQ_SeqHeader::TRQ_SeqLineHelper> TRQ_SeqHeader::formatLine(const char* format) {
  auto d = std::make_unique<TRQ_SeqLineHelper>();
  if (!format) return d;
  // As an example, "%-5d %llu %s" yields TRQ_DT_INT32, TRQ_DT_INT64 and TRQ_DT_STRING.
  for (const char* c = format; *c; ++c) {
    if (*c != '%') continue;
    if (c[1] == '%') {
      ++c;
      continue;
    }
    int longs = 0;
    bool wide = false;
    // The loop ends before ch can be zero, which matters because strchr would find a zero in its
    // own terminator and report a match.
    for (++c; *c; ++c) {
      const char ch = *c;
      if (ch == 'l') {
        ++longs;
        wide = longs > 1 || sizeof(long) == 8;
      } else if (ch == 'z' || ch == 'j' || ch == 't') {
        wide = true;
      } else if (std::strchr("diouxX", ch)) {
        d->codes.push_back(wide ? TRQ_DT_INT64 : TRQ_DT_INT32);
        break;
      } else if (ch == 'c' || ch == 'C') {
        d->codes.push_back(TRQ_DT_INT32);
        break;
      } else if (ch == 'p') {
        d->codes.push_back(TRQ_DT_INT64);
        break;
      } else if (std::strchr("fFeEgGaA", ch)) {
        d->codes.push_back(TRQ_DT_DOUBLE);
        break;
      } else if (ch == 's') {
        d->codes.push_back(TRQ_DT_STRING);
        break;
      }
    }
    // A format that ends inside a conversion leaves c on the terminator; without this break the
    // outer loop would step past it.
    if (!*c) break;
  }
  return d;
}

void TRQ_SeqHeader::writeHead(u8* at, unsigned id, u8 level, u64 sequence, int threadIndex,
                              int count) {
  // The fields fill kHeadSize exactly: 2 + 2 + 1 + 8 + 2 + 1 = 16 bytes. The thread index keeps
  // its low 16 bits, and a count above 255 is stored as 255.
  trq_detail::PutLE(at + 0, 0xABBA, 2);
  trq_detail::PutLE(at + 2, id, 2);
  at[4] = level;
  trq_detail::PutLE(at + 5, sequence, 8);
  trq_detail::PutLE(at + 13, static_cast<u16>(threadIndex), 2);
  at[15] = static_cast<u8>(count > 255 ? 255 : count);
}

int TRQ_SeqHeader::write(unsigned id, u8 level, u64 sequence, int threadIndex, const char* format,
                         u8* at, i64 room, va_list args) {
  (void)format;
  // No record is begun in 31 bytes or fewer; that rest is zeroed and reported as used.
  if (room <= 31) {
    if (room > 0) std::memset(at, 0, static_cast<size_t>(room));
    return static_cast<int>(room > 0 ? room : 0);
  }
  const TRQ_SeqLineHelper* d = lineData(id);
  // A descriptor with id 0 is refused here as well, although find() accepts slot 0.
  if (!d || d->id <= 0) {
    std::printf("ERROR %s,%d: line id=%d is incorrect.\n", "write", 293,
                d ? static_cast<int>(d->id) : static_cast<int>(id));
    return 0;
  }
  writeHead(at, id, level, sequence, threadIndex, static_cast<int>(d->codes.size()));
  i64 used = kHeadSize;
  // Fills the rest with zeros and reports the whole room as used.
  auto full = [&]() {
    // The head and the arguments already written stay in place; zeros start at used.
    std::memset(at + used, 0, static_cast<size_t>(room - used));
    return static_cast<int>(room);
  };
  for (int code : d->codes) {
    const i64 left = room - used;
    switch (code) {
      case TRQ_DT_INT8:
      case TRQ_DT_INT16:
      case TRQ_DT_INT32: {
        // Integers narrower than int arrive promoted through the variable arguments, so all three
        // codes take and store 4 bytes.
        if (left < 4) return full();
        trq_detail::PutLE(at + used, va_arg(args, unsigned), 4);
        used += 4;
        break;
      }
      case TRQ_DT_INT64: {
        if (left < 8) return full();
        trq_detail::PutLE(at + used, va_arg(args, unsigned long long), 8);
        used += 8;
        break;
      }
      case TRQ_DT_DOUBLE: {
        if (left < 8) return full();
        trq_detail::PutLE(at + used, trq_detail::DoubleToRecord(va_arg(args, double)), 8);
        used += 8;
        break;
      }
      case TRQ_DT_STRING: {
        const char* text = va_arg(args, const char*);
        const size_t len = trq_detail::TraceStringLength(text);
        // A string needs a 2-byte length plus its text without a terminator, so a length of 3
        // takes 5 bytes. It is stored whole or not at all.
        if (left < static_cast<i64>(2 + len)) return full();
        trq_detail::PutLE(at + used, len, 2);
        if (len) std::memcpy(at + used + 2, text, len);
        used += static_cast<i64>(2 + len);
        break;
      }
      default:
        break;  // unknown code: no argument taken
    }
  }
  return static_cast<int>(used);
}
