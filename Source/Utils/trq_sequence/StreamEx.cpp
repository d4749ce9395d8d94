/*
 * Writes trace lines to a file, either directly with a flush after each one or into a fixed memory
 * buffer that close() writes out in one go; an empty m_Memory selects the direct path.
 */
#include "Utils/trq_sequence/StreamEx.h"

#include <algorithm>
#include <cstring>

StreamEx::StreamEx() : m_pFile(nullptr), m_Pos(0), m_Used(0) {}

StreamEx::~StreamEx() { close(); }

bool StreamEx::open(const char* path, i64 length) {
  close();
  if (length > 0 && length <= kMaxLine) return false;
  m_pFile = path ? std::fopen(path, "wb") : nullptr;
  if (!m_pFile) return false;
  if (length > 0) m_Memory.assign(static_cast<size_t>(length), '\0');
  m_Pos = 0;
  m_Used = 0;
  return true;
}

void StreamEx::writeLine(const char* text, size_t length) {
  if (!m_pFile) return;
  if (m_Memory.empty()) {
    std::fwrite(text, 1, length, m_pFile);
    std::fflush(m_pFile);
    return;
  }
  const size_t n = std::min(length, static_cast<size_t>(kMaxLine));
  std::memcpy(m_Memory.data() + m_Pos, text, n);
  m_Pos += static_cast<i64>(n);
  m_Used = std::max(m_Used, m_Pos);
  // Wrapping after the write keeps kMaxLine bytes free at m_Pos: with a 3000-byte buffer, a line
  // ending at 1977 leaves 1023, so the next one goes to 0.
  if (static_cast<i64>(m_Memory.size()) - m_Pos < kMaxLine) m_Pos = 0;
}

void StreamEx::rewind() {
  if (m_pFile && m_Memory.empty()) std::fseek(m_pFile, 0, SEEK_SET);
}

void StreamEx::close() {
  if (!m_pFile) return;
  if (!m_Memory.empty()) std::fwrite(m_Memory.data(), 1, static_cast<size_t>(m_Used), m_pFile);
  std::fflush(m_pFile);
  std::fclose(m_pFile);
  m_pFile = nullptr;
  m_Memory.clear();
  m_Pos = 0;
  m_Used = 0;
}
