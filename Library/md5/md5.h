// MD5 message digest (RFC 1321).
//
// MD5Context holds the running state of one digest; it owns no memory and may
// be copied. Usage: MD5Init, any number of MD5Update calls, then MD5Final,
// which writes the 16-byte digest and wipes the context. Data passed to
// MD5Update is only read during the call.
#pragma once

#include <cstdint>

struct MD5Context {
  std::uint32_t state[4];   // A, B, C, D
  std::uint32_t count[2];   // message length in bits, low word first
  unsigned char buffer[64]; // bytes of the block being filled
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* input, unsigned int length);
void MD5Final(unsigned char digest[16], MD5Context* context);
// One round of the compression function over a 64-byte block.
void MD5Transform(std::uint32_t state[4], const unsigned char block[64]);
