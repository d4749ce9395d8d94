// X02X03Struct: the packed 10-byte value of BTreeMap2, the record of one log.
//
// All 80 bits belong to the record's fields, which the library never reads: it
// stores and returns the bytes. Default construction zeroes all 10 bytes.
#pragma once

#include "Dorvel/DorvelApi.h"

class DORVEL_API X02X03Struct {
 public:
  static constexpr unsigned kSize = 10;

  X02X03Struct() : m_bytes{} {}

  const unsigned char* Bytes() const { return m_bytes; }
  unsigned char* Bytes() { return m_bytes; }

 private:
  unsigned char m_bytes[kSize];
};
static_assert(sizeof(X02X03Struct) == 10, "X02X03Struct is 10 packed bytes");
static_assert(alignof(X02X03Struct) == 1, "X02X03Struct has no padding");
