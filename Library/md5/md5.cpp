/*
 * Computes MD5 digests from input that may arrive in pieces of any length. MD5Update counts the
 * bits, gathers bytes in the context's buffer and runs MD5Transform on each full 64-byte block,
 * reading whole blocks straight from the input where it can. MD5Final feeds padding and the
 * message length through MD5Update, so the last block takes the same path, then writes out the
 * state.
 */
#include "md5/md5.h"

#include <cstring>

namespace {

using u32 = std::uint32_t;

// Per-step left-rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The additive constants: floor(abs(sin(i + 1)) * 2^32) for step i.
constexpr u32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, since a shift by 32 is undefined; kShift stays within 4 to 23.
u32 RotateLeft(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so neither host byte order nor alignment matters: 01 02 03 04 gives
// 0x04030201.
u32 LoadLE(const unsigned char* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

void StoreLE(u32 v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = 0;
  context->count[1] = 0;
  std::memset(context->buffer, 0, sizeof(context->buffer));
}

void MD5Transform(std::uint32_t state[4], const unsigned char block[64]) {
  u32 x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + 4 * i);
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    u32 f;
    int word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round visits all 16 words in its own order: here steps 16, 17 and 18 take words 1,
        // 6 and 11.
        word = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    // The sums wrap modulo 2^32, as the algorithm requires, so these must stay unsigned 32-bit
    // values.
    const u32 next = b + RotateLeft(a + f + kSine[step] + x[word], kShift[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5Update(MD5Context* context, const unsigned char* input, unsigned int length) {
  // Bytes already waiting in the buffer: the bit count divided by 8, modulo 64. It must be read
  // before the count grows.
  unsigned int used = (context->count[0] >> 3) & 0x3F;
  const u32 bits = static_cast<u32>(length) << 3;
  context->count[0] += bits;
  // A sum smaller than its addend has wrapped, so one is carried. The next line adds the three
  // bits lost in the shift by 3: a length of 0x20000000 gives bits 0 and a high word of 1.
  if (context->count[0] < bits) ++context->count[1];
  context->count[1] += static_cast<u32>(length) >> 29;

  unsigned int i = 0;
  const unsigned int room = 64 - used;
  if (length >= room) {
    std::memcpy(context->buffer + used, input, room);
    MD5Transform(context->state, context->buffer);
    // With 10 bytes waiting and 200 new ones, 54 fill the buffer, blocks at 54 and 118 are hashed
    // directly, and the 18 bytes from 182 are kept.
    for (i = room; i + 63 < length; i += 64) MD5Transform(context->state, input + i);
    used = 0;
  }
  if (i < length) std::memcpy(context->buffer + used, input + i, length - i);
}

void MD5Final(unsigned char digest[16], MD5Context* context) {
  unsigned char lengthBytes[8];
  // The length is saved first because the padding passes through MD5Update, which raises the
  // count.
  StoreLE(context->count[0], lengthBytes);
  StoreLE(context->count[1], lengthBytes + 4);
  // Pad with a one bit and zeros to 56 bytes modulo 64, then the bit length.
  const unsigned int used = (context->count[0] >> 3) & 0x3F;
  // Always 1 to 64 bytes. With 3 used, 53 are added and the length completes one block; with 60
  // used, 60 are added and it completes a second.
  const unsigned int padLength = (used < 56) ? (56 - used) : (120 - used);
  unsigned char padding[64] = {0x80};
  MD5Update(context, padding, padLength);
  MD5Update(context, lengthBytes, 8);
  for (int i = 0; i < 4; ++i) StoreLE(context->state[i], digest + 4 * i);
  // The context is all zeros afterwards, so MD5Init must run before it is used again.
  std::memset(context, 0, sizeof(*context));
}
