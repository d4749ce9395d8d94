// TRQ_SeqHeader: the header section of the shared trace area in the binary modes,
// and the per-point descriptors that pair binary records with their point lines.
//
// The header section is the first 800000 bytes of the area: one continuous text
// (product, engine version, this build's type sizes and byte order, header size,
// then one point line per trace point that has written a record), followed by
// zeros. The header does not own the area; start() binds it to an area that must
// stay mapped until stop(). It owns the descriptors in its point table.
// Callers hold the trace buffer's lock around every call except formatLine().
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Utils/trq_sequence/ArgsWrapper.h"
#include "SysUtils/SysTypes.h"

// Argument type codes of a descriptor, one per conversion of the point's format.
enum TRQ_DataTypes_E : int {
  TRQ_DT_INT8 = 1,
  TRQ_DT_INT16 = 2,
  TRQ_DT_INT32 = 4,  // 4-byte integer
  TRQ_DT_INT64 = 8,  // 8-byte integer or pointer
  TRQ_DT_DOUBLE = 9,
  TRQ_DT_STRING = 1024,
};

class TRQ_SeqHeader {
 public:
  // The descriptor of one trace point.
  struct TRQ_SeqLineHelper {
    i16 id = -1;             // trace-point id; -1 until the point table takes it
    std::vector<int> codes;  // TRQ_DataTypes_E per conversion
  };

  static constexpr u64 kSectionSize = 800000;    // header section length while started
  static constexpr unsigned kPointSlots = 5000;  // ids 1..4999 can be recorded
  static constexpr int kHeadSize = 16;           // binary record head

  TRQ_SeqHeader();
  ~TRQ_SeqHeader();
  TRQ_SeqHeader(const TRQ_SeqHeader&) = delete;
  TRQ_SeqHeader& operator=(const TRQ_SeqHeader&) = delete;

  // Binds the header to an area of length bytes and writes header lines 1 to 4.
  // False (with a print) when the area is not larger than the header section.
  bool start(u8* base, u64 length);
  // Frees every descriptor and unbinds; always true.
  bool stop();

  // The descriptor of a trace point, created with its point line on first use;
  // null when the id is out of range or the header section is full.
  TRQ_SeqLineHelper* find(unsigned id, const char* function, int line, const char* format);
  // The descriptor in slot id, without creating one; null when there is none.
  const TRQ_SeqLineHelper* lineData(unsigned id) const;

  bool formatLine2Header(const char* function, int line, const char* format, int id);
  bool headerSection2Header();
  bool inSprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // A new descriptor with id -1 and the codes parsed from format (null: none).
  static std::unique_ptr<TRQ_SeqLineHelper> formatLine(const char* format);

  // Writes a format-driven record of point id at `at`, taking the arguments from
  // args by the descriptor's codes; returns the bytes used (room itself when the
  // record did not fit and the room was zero-filled; 0 for a bad descriptor).
  int write(unsigned id, u8 level, u64 sequence, int threadIndex, const char* format, u8* at,
            i64 room, va_list args);

  // Writes a typed record (arguments encoded by their declared types); returns
  // the bytes used, 0 for a bad descriptor. An argument that does not fit
  // zero-fills the rest of the room, which is then reported as used.
  template <typename... T>
  int writeArgs(unsigned id, u8 level, u64 sequence, int threadIndex, const char* format, u8* at,
                i64 room, T... args);

  // The record head: mark 0xABBA, id, level, sequence, thread index, code count.
  static void writeHead(u8* at, unsigned id, u8 level, u64 sequence, int threadIndex, int count);

  u64 sectionLength() const { return m_Length; }
  u64 writePosition() const { return m_Pos; }

 private:
  u8* m_pBase;
  u64 m_Length;  // kSectionSize while started, 0 otherwise
  u64 m_Pos;     // first free byte of the header section
  std::vector<std::unique_ptr<TRQ_SeqLineHelper>> m_Points;
};

template <typename... T>
int TRQ_SeqHeader::writeArgs(unsigned id, u8 level, u64 sequence, int threadIndex,
                             const char* format, u8* at, i64 room, T... args) {
  (void)format;
  const TRQ_SeqLineHelper* d = lineData(id);
  if (!d || d->id <= 0) {
    std::printf("ERROR %s,%d: line id=%d is incorrect.\n", "writeArgs", 703,
                d ? static_cast<int>(d->id) : static_cast<int>(id));
    return 0;
  }
  if (room < kHeadSize) {
    std::memset(at, 0, static_cast<size_t>(room > 0 ? room : 0));
    return static_cast<int>(room > 0 ? room : 0);
  }
  writeHead(at, id, level, sequence, threadIndex, static_cast<int>(d->codes.size()));
  i64 used = kHeadSize +
             ArgsWrapper<T...>::writeArgs(at + kHeadSize, room - kHeadSize, d->codes, 0, args...);
  return static_cast<int>(used);
}
