/*
 * Parses a trace area's header into type sizes and a table of points, then uses both to turn
 * binary records back into values and printf-style text. ParseHeader has to succeed first, because
 * DecodeAt takes widths and byte order from the sizes and finds each record's format in the table.
 * DecodeAt and Render split that format with the same routine, so argument k of a record belongs
 * to conversion k. Records repeats DecodeAt, using each record's size to reach the next.
 * ParseTextPrefix needs none of this state and works on a single text record.
 */
#include "tests/support/TraceDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Lines and points from an earlier area are dropped at once, but the old sizes stay until a new
// type-size line has parsed. A failure midway keeps the lines and points read so far.
bool TraceDecoder::ParseHeader(const unsigned char* area, size_t size) {
  m_Lines.clear();
  m_Points.clear();
  m_Error.clear();
  // The header ends at its first zero byte, or at the record area if there is none, so the scan
  // never enters the records or passes the end of a smaller area.
  const size_t limit = size < kRecordArea ? size : kRecordArea;
  const char* text = reinterpret_cast<const char*>(area);
  const size_t len = strnlen(text, limit);
  const std::string header(text, len);
  size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    size_t nl = header.find('\n', pos);
    if (nl == std::string::npos) {
      m_Error = "header line " + std::to_string(k + 1) + " missing";
      return false;
    }
    m_Lines.push_back(header.substr(pos, nl + 1 - pos));
    pos = nl + 1;
  }
  TraceTypeSizes s;
  unsigned b[4] = {};
  // All 13 fields must convert: eight sizes, the byte-order value and its four single bytes. Those
  // bytes go through b because %x stores a whole unsigned.
  if (std::sscanf(m_Lines[2].c_str(),
                  "char=%d short=%d int=%d long=%d long long=%d float=%d double=%d pointer=%d "
                  "byte order=0x%x 0x%x 0x%x 0x%x 0x%x",
                  &s.charSize, &s.shortSize, &s.intSize, &s.longSize, &s.longLongSize, &s.floatSize,
                  &s.doubleSize, &s.pointerSize, &s.byteOrder, &b[0], &b[1], &b[2], &b[3]) != 13) {
    m_Error = "type-size line malformed: " + m_Lines[2];
    return false;
  }
  for (int k = 0; k < 4; ++k) s.orderBytes[k] = static_cast<unsigned char>(b[k]);
  m_Sizes = s;
  // Point lines: "S_FMT" id(%5d) " " function " " line " " format "E_FMT\n".
  while (pos < header.size()) {
    if (header.compare(pos, 5, "S_FMT") != 0) {
      m_Error = "point line expected at " + std::to_string(pos);
      return false;
    }
    // The search is for the end mark rather than a newline, so a format that itself contains
    // newlines stays in one piece.
    const size_t end = header.find("E_FMT\n", pos);
    if (end == std::string::npos) {
      m_Error = "point line without end mark at " + std::to_string(pos);
      return false;
    }
    const std::string body = header.substr(pos + 5, end - pos - 5);
    TracePointLine p;
    char* after = nullptr;
    p.id = static_cast<int>(std::strtol(body.c_str(), &after, 10));
    size_t at = static_cast<size_t>(after - body.c_str());
    if (at >= body.size() || body[at] != ' ') {
      m_Error = "point line id malformed: " + body;
      return false;
    }
    const size_t blank = body.find(' ', at + 1);
    if (blank == std::string::npos) {
      m_Error = "point line function malformed: " + body;
      return false;
    }
    p.function = body.substr(at + 1, blank - at - 1);
    p.line = static_cast<int>(std::strtol(body.c_str() + blank + 1, &after, 10));
    at = static_cast<size_t>(after - body.c_str());
    if (at >= body.size() || body[at] != ' ') {
      m_Error = "point line source line malformed: " + body;
      return false;
    }
    p.format = body.substr(at + 1);
    // A later line with the same id replaces the earlier one.
    m_Points[p.id] = p;
    pos = end + 6;
  }
  return true;
}

// The pointer refers into the point table, so the next ParseHeader invalidates it.
const TracePointLine* TraceDecoder::Point(int id) const {
  auto it = m_Points.find(id);
  return it == m_Points.end() ? nullptr : &it->second;
}

// The map is ordered by id, so the lowest id wins when several points match.
const TracePointLine* TraceDecoder::FindPoint(const std::string& function,
                                              const std::string& format) const {
  for (const auto& [id, p] : m_Points)
    if (p.function == function && p.format == format) return &p;
  return nullptr;
}

// texts receives the literal before each conversion plus the tail, one entry more than there are
// conversions. "a=%5d%%\n" gives one conversion with spec "%5" and letter d, and the texts "a="
// and "%\n".
std::vector<TraceDecoder::Conversion> TraceDecoder::Split(const std::string& format,
                                                          std::vector<std::string>* texts) {
  std::vector<Conversion> out;
  std::string literal;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      literal += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    Conversion c;
    c.spec = "%";
    for (++i; i < format.size(); ++i) {
      const char ch = format[i];
      if (std::strchr("-+ #0123456789.*'", ch)) {
        c.spec += ch;
      } else if (std::strchr("hlLqjzt", ch)) {
        c.length += ch;
      } else {
        c.letter = ch;
        break;
      }
    }
    // A format that ends inside a conversion leaves letter 0, which strchr would find as the
    // list's own terminator; '!' stands in so that it counts as unknown. Unknown conversions go
    // back into the literal and take no argument.
    if (!std::strchr("diouxXcCpfFeEgGaAs", c.letter ? c.letter : '!')) {
      literal += c.spec + c.length + (c.letter ? std::string(1, c.letter) : "");
      continue;
    }
    if (texts) texts->push_back(literal);
    literal.clear();
    out.push_back(c);
  }
  if (texts) texts->push_back(literal);
  return out;
}

// Gives the stored bytes of an argument, or -1 for a string, whose length is in the record itself.
int TraceDecoder::WidthOf(const Conversion& c) const {
  switch (c.letter) {
    case 'p':
      return m_Sizes.pointerSize;
    case 's':
      return -1;
    case 'c':
    case 'C':
      return m_Sizes.intSize;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return m_Sizes.doubleSize;
    default:
      break;
  }
  if (c.length == "ll" || c.length == "q") return m_Sizes.longLongSize;
  if (c.length == "l") return m_Sizes.longSize;
  if (c.length == "j") return 8;
  if (c.length == "z" || c.length == "t") return m_Sizes.pointerSize;
  return m_Sizes.intSize;  // h and hh are promoted to int
}

// Follows the byte order read from the header, despite the name: bytes 34 12 (hex) give 0x1234 for
// a little-endian writer and 0x3412 otherwise. Reading byte by byte also lets fields lie at
// unaligned offsets.
uint64_t TraceDecoder::GetLE(const unsigned char* at, int width) const {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const int shift = m_Sizes.littleEndian() ? 8 * i : 8 * (width - 1 - i);
    v |= static_cast<uint64_t>(at[i]) << shift;
  }
  return v;
}

bool TraceDecoder::DecodeAt(const unsigned char* area, size_t size, uint64_t offset,
                            TraceRecord* out) {
  // The fixed head is 16 bytes: mark 2, id 2, level 1, sequence 8, thread 2, argument count 1.
  if (offset + 16 > size) {
    m_Error = "no room for a record head";
    return false;
  }
  const unsigned char* at = area + offset;
  if (at[0] != 0xBA || at[1] != 0xAB) {
    m_Error = "no record mark";
    return false;
  }
  TraceRecord r;
  r.offset = offset;
  r.id = static_cast<unsigned>(GetLE(at + 2, 2));
  r.level = at[4];
  r.sequence = GetLE(at + 5, 8);
  r.thread = static_cast<unsigned>(GetLE(at + 13, 2));
  r.count = at[15];
  const TracePointLine* p = Point(static_cast<int>(r.id));
  if (!p) {
    m_Error = "no point line for id " + std::to_string(r.id);
    return false;
  }
  const std::vector<Conversion> convs = Split(p->format, nullptr);
  // Arguments carry no type of their own; only the format tells their widths, so a differing count
  // would make the bytes be read at wrong places.
  if (convs.size() != r.count) {
    m_Error = "argument count " + std::to_string(r.count) + " differs from the format's " +
              std::to_string(convs.size());
    return false;
  }
  uint64_t pos = offset + 16;
  for (const Conversion& c : convs) {
    TraceArg a;
    a.conversion = c.letter;
    int width = WidthOf(c);
    if (width < 0) {
      if (pos + 2 > size) {
        m_Error = "string length beyond the area";
        return false;
      }
      // A string is a two-byte length followed by its bytes, so "abc" takes five bytes while its
      // width is 3.
      width = static_cast<int>(GetLE(area + pos, 2));
      pos += 2;
      if (pos + static_cast<uint64_t>(width) > size) {
        m_Error = "string beyond the area";
        return false;
      }
      a.text.assign(reinterpret_cast<const char*>(area + pos), static_cast<size_t>(width));
    } else {
      if (pos + static_cast<uint64_t>(width) > size) {
        m_Error = "argument beyond the area";
        return false;
      }
      a.value = GetLE(area + pos, width);
    }
    a.width = width;
    pos += static_cast<uint64_t>(width);
    r.args.push_back(a);
  }
  // The size covers head and arguments: "%d %s" with a four-byte int and "abc" gives 16 + 4 + 5 =
  // 25. The caller's record is written only on success.
  r.size = pos - offset;
  *out = r;
  return true;
}

// Any decoding failure ends the walk, so error() is set afterwards even when the records simply
// ran out.
std::vector<TraceRecord> TraceDecoder::Records(const unsigned char* area, size_t size,
                                               uint64_t from) {
  std::vector<TraceRecord> out;
  TraceRecord r;
  while (DecodeAt(area, size, from, &r)) {
    out.push_back(r);
    from += r.size;
  }
  return out;
}

std::string TraceDecoder::Render(const TraceRecord& record) const {
  const TracePointLine* p = Point(static_cast<int>(record.id));
  if (!p) return "";
  std::vector<std::string> texts;
  const std::vector<Conversion> convs = Split(p->format, &texts);
  std::string out;
  // A string's two-byte length allows at most 65535 bytes, which fits here; snprintf cuts whatever
  // wide padding would push beyond the buffer.
  char piece[70000];
  for (size_t k = 0; k < convs.size() && k < record.args.size(); ++k) {
    out += texts[k];
    const Conversion& c = convs[k];
    const TraceArg& a = record.args[k];
    std::string spec = c.spec;
    switch (c.letter) {
      case 'd':
      case 'i': {
        long long v = static_cast<long long>(a.value);
        // GetLE fills the upper bytes with zeros, so a four-byte value needs its sign restored:
        // 0xFFFFFFFF becomes -1, not 4294967295.
        if (a.width == 4) v = static_cast<int32_t>(static_cast<uint32_t>(a.value));
        // The format's own length letters are left out and "ll" is used instead, to match the
        // widened value passed here.
        std::snprintf(piece, sizeof piece, (spec + "lld").c_str(), v);
        break;
      }
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        std::snprintf(piece, sizeof piece, (spec + "ll" + c.letter).c_str(),
                      static_cast<unsigned long long>(a.value));
        break;
      case 'c':
      case 'C':
        std::snprintf(piece, sizeof piece, (spec + "c").c_str(), static_cast<int>(a.value));
        break;
      case 'p':
        std::snprintf(piece, sizeof piece, (spec + "p").c_str(),
                      reinterpret_cast<void*>(static_cast<uintptr_t>(a.value)));
        break;
      case 's':
        std::snprintf(piece, sizeof piece, (spec + "s").c_str(), a.text.c_str());
        break;
      default:
        // The record holds a floating argument as an integer, so the number is converted, not its
        // bits reinterpreted: 3 under "%.1f" prints "3.0".
        std::snprintf(piece, sizeof piece, (spec + c.letter).c_str(),
                      static_cast<double>(static_cast<int64_t>(a.value)));
        break;
    }
    out += piece;
  }
  if (texts.size() > convs.size()) out += texts[convs.size()];
  return out;
}

bool TraceDecoder::ParseTextPrefix(const std::string& text, TraceTextPrefix* out) {
  TraceTextPrefix p;
  size_t i = 0;
  while (i < text.size() && text[i] == '\t') ++i;
  p.indent = static_cast<int>(i);
  if (text.compare(i, 3, "...") == 0) {
    p.cut = true;
    i += 3;
  }
  if (i >= text.size() || text[i] != ' ') return false;
  ++i;
  char* after = nullptr;
  p.sequence = std::strtoull(text.c_str() + i, &after, 10);
  i = static_cast<size_t>(after - text.c_str());
  if (text.compare(i, 2, ". ") != 0) return false;
  i += 2;
  const size_t comma = text.find(',', i);
  if (comma == std::string::npos) return false;
  p.function = text.substr(i, comma - i);
  p.line = static_cast<int>(std::strtol(text.c_str() + comma + 1, &after, 10));
  i = static_cast<size_t>(after - text.c_str());
  if (text.compare(i, 5, " tid=") != 0) return false;
  p.thread = static_cast<int>(std::strtol(text.c_str() + i + 5, &after, 10));
  i = static_cast<size_t>(after - text.c_str());
  // Something must follow the thread number: a blank starts the message, a newline means there is
  // none, and text that stops at the number is rejected.
  if (i >= text.size()) return false;
  if (text[i] == ' ') {
    p.rest = text.substr(i + 1);
  } else if (text[i] == '\n') {
    p.rest.clear();
  } else {
    return false;
  }
  *out = p;
  return true;
}
