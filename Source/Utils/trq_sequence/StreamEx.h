// StreamEx: the output of the older scope tracer (SequenceTracer): a file opened
// for writing, written either directly or through a memory buffer that is
// written to the file when the stream closes.
//
// Owns the open file and the memory buffer. Lines written through a memory
// buffer are cut to kMaxLine bytes, and the buffer wraps to its start once
// fewer than kMaxLine bytes are left, so a line always fits.
#pragma once

#include <cstdio>
#include <vector>

#include "SysUtils/SysTypes.h"

class StreamEx {
 public:
  static constexpr i64 kMaxLine = 1024;

  StreamEx();
  ~StreamEx();
  StreamEx(const StreamEx&) = delete;
  StreamEx& operator=(const StreamEx&) = delete;

  // Opens path for writing, emptying it. length > 0: the output is kept in a
  // memory buffer of that many bytes. False when length is 1..1024 or the file
  // cannot be opened.
  bool open(const char* path, i64 length);
  // Appends one line (file: flushed at once).
  void writeLine(const char* text, size_t length);
  // File output only: the next line goes to the file's start.
  void rewind();
  bool buffered() const { return !m_Memory.empty(); }
  // Flushes the file, writes out the memory buffer (the part ever used) and
  // closes the file.
  void close();

 private:
  std::FILE* m_pFile;
  std::vector<char> m_Memory;
  i64 m_Pos;
  i64 m_Used;
};
