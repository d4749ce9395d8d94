// TraceDecoder: reads a shared trace area back the way a reader outside the
// engine would: the header section's lines, this writer's type sizes and byte
// order from its type-size line, the point lines by id, and the binary records
// decoded by their point's format with those sizes. Text-mode areas are read as
// text; ParseTextPrefix splits a text record's prefix.
//
// It keeps a copy of what it parsed; the area itself need only live during the
// calls that are given it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TraceTypeSizes {
  int charSize = 0, shortSize = 0, intSize = 0, longSize = 0, longLongSize = 0;
  int floatSize = 0, doubleSize = 0, pointerSize = 0;
  unsigned byteOrder = 0;
  unsigned char orderBytes[4] = {};
  bool littleEndian() const { return orderBytes[0] == 0x78; }
};

struct TracePointLine {
  int id = 0;
  std::string function;
  int line = 0;
  std::string format;  // empty for a scope point
};

struct TraceArg {
  char conversion = 0;  // the conversion letter of the format
  int width = 0;        // bytes of the value (for a string: its length)
  uint64_t value = 0;   // integers, pointers, the integer of a floating value
  std::string text;     // strings
};

struct TraceRecord {
  uint64_t offset = 0;
  unsigned id = 0;
  unsigned level = 0;
  uint64_t sequence = 0;
  unsigned thread = 0;
  unsigned count = 0;
  std::vector<TraceArg> args;
  uint64_t size = 0;  // bytes of the record
};

struct TraceTextPrefix {
  int indent = 0;    // number of tabs
  bool cut = false;  // the tabs end in "..."
  uint64_t sequence = 0;
  std::string function;
  int line = 0;
  int thread = 0;
  std::string rest;  // what follows the prefix up to the end of the text
};

class TraceDecoder {
 public:
  static constexpr uint64_t kRecordArea = 800000;

  // Reads the header section of a binary-mode area. False (with error()) when a
  // header line is missing or malformed.
  bool ParseHeader(const unsigned char* area, size_t size);

  const std::vector<std::string>& headerLines() const { return m_Lines; }
  const TraceTypeSizes& sizes() const { return m_Sizes; }
  const std::map<int, TracePointLine>& points() const { return m_Points; }
  const TracePointLine* Point(int id) const;
  // The point whose function and format are these; null when there is none.
  const TracePointLine* FindPoint(const std::string& function, const std::string& format) const;
  const std::string& error() const { return m_Error; }

  // Decodes the record that starts at offset. False (with error()) when there is
  // no record mark, no point line for its id, or the record runs past the end.
  bool DecodeAt(const unsigned char* area, size_t size, uint64_t offset, TraceRecord* out);
  // The records that follow each other from `from` up to the first place that
  // holds no record.
  std::vector<TraceRecord> Records(const unsigned char* area, size_t size,
                                   uint64_t from = kRecordArea);
  // The record's message as printf would have written it from its format.
  std::string Render(const TraceRecord& record) const;

  // The text-record prefix "<tabs> <seq>. <function>,<line> tid=<n>" and what follows.
  static bool ParseTextPrefix(const std::string& text, TraceTextPrefix* out);

 private:
  struct Conversion {
    std::string spec;  // "%-8.3" etc. without length letters and the letter
    std::string length;
    char letter = 0;
  };
  // The format split into literal text and conversions (conversion letter 0: text).
  static std::vector<Conversion> Split(const std::string& format, std::vector<std::string>* texts);
  int WidthOf(const Conversion& c) const;
  uint64_t GetLE(const unsigned char* at, int width) const;

  std::vector<std::string> m_Lines;
  TraceTypeSizes m_Sizes;
  std::map<int, TracePointLine> m_Points;
  std::string m_Error;
};
