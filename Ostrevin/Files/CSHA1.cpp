/*
 * Computes a SHA-1 digest from data arriving in pieces of any size. Update gathers bytes in
 * m_partial and passes each full block to Transform, which folds it into m_chaining; m_bitCount
 * holds the message length and, through pendingBytes, tells how far m_partial is filled. Final
 * sends its padding through the same Update and stores the result in m_hash, which ReportHash and
 * GetHash read. checkSHA1 runs that path on a fixed input.
 */
#include "Ostrevin/Files/CSHA1.h"

#include <cstdio>
#include <cstring>

namespace {

// The digest of the self test's input, as ReportHash writes it in hex.
const char kSelfTestDigest[] = "50 75 0F 6E C4 BD AA 13 43 69 29 9D E5 3D 8D 8B 87 D1 BA 63";

// HashFile's piece size.
constexpr size_t kFilePiece = 8000;

// bits must be 1 to 31: 0 would shift right by 32, which is undefined for a 32-bit value.
uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

uint32_t readBigEndian(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

void writeBigEndian(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

// The round function and constant of step t (0 to 79).
uint32_t roundFunction(int t, uint32_t b, uint32_t c, uint32_t d) {
  if (t < 20) return (b & c) | (~b & d);
  if (t < 40) return b ^ c ^ d;
  if (t < 60) return (b & c) | (b & d) | (c & d);
  return b ^ c ^ d;
}

uint32_t roundConstant(int t) {
  if (t < 20) return 0x5A827999;
  if (t < 40) return 0x6ED9EBA1;
  if (t < 60) return 0x8F1BBCDC;
  return 0xCA62C1D6;
}

}  // namespace

CSHA1::CSHA1() { Reset(); }

CSHA1::~CSHA1() { Reset(); }

// m_partial may keep old bytes: with the count at 0, the next Update overwrites it from the start
// before any block is compressed. m_hash keeps the last digest.
void CSHA1::Reset() {
  m_chaining[0] = 0x67452301;
  m_chaining[1] = 0xEFCDAB89;
  m_chaining[2] = 0x98BADCFE;
  m_chaining[3] = 0x10325476;
  m_chaining[4] = 0xC3D2E1F0;
  m_bitCount[0] = 0;
  m_bitCount[1] = 0;
}

void CSHA1::addBits(uint32_t length) {
  const uint32_t low = m_bitCount[0];
  // The shift to bits drops the top 3 bits of length, which length >> 29 adds to the high word
  // below; a sum smaller than the old low word has wrapped and carries 1.
  m_bitCount[0] = low + (length << 3);
  if (m_bitCount[0] < low) ++m_bitCount[1];
  m_bitCount[1] += length >> 29;
}

void CSHA1::Update(const uint8_t* data, uint32_t length) {
  // Read before addBits, which changes the count that pendingBytes derives from.
  uint32_t pending = pendingBytes();
  addBits(length);
  uint32_t used = 0;
  // With 60 bytes pending and 70 given, 4 complete the block, 64 are compressed straight from data
  // and 2 wait in m_partial.
  if (pending + length >= kBlockSize) {
    used = kBlockSize - pending;
    std::memcpy(m_partial + pending, data, used);
    Transform(m_chaining, m_partial);
    for (; used + kBlockSize <= length; used += kBlockSize) Transform(m_chaining, data + used);
    pending = 0;
  }
  std::memcpy(m_partial + pending, data + used, length - used);
}

// The message schedule runs in the 16 words of m_scratch: word t (t >= 16)
// replaces word t - 16, which no later step needs.
void CSHA1::Transform(uint32_t chaining[5], const uint8_t block[kBlockSize]) {
  for (int i = 0; i < 16; ++i) m_scratch[i] = readBigEndian(block + 4 * i);
  uint32_t a = chaining[0], b = chaining[1], c = chaining[2], d = chaining[3], e = chaining[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t& w = m_scratch[t & 15];
    if (t >= 16) {
      // Modulo 16, these are words t - 3, t - 8 and t - 14; w still holds word t - 16.
      w = rotateLeft(
          m_scratch[(t + 13) & 15] ^ m_scratch[(t + 8) & 15] ^ m_scratch[(t + 2) & 15] ^ w, 1);
    }
    const uint32_t next = rotateLeft(a, 5) + roundFunction(t, b, c, d) + e + w + roundConstant(t);
    e = d;
    d = c;
    c = rotateLeft(b, 30);
    b = a;
    a = next;
  }
  chaining[0] += a;
  chaining[1] += b;
  chaining[2] += c;
  chaining[3] += d;
  chaining[4] += e;
}

void CSHA1::Final() {
  uint8_t length[8];
  // Saved before the padding, because Update counts padding bytes too.
  writeBigEndian(m_bitCount[1], length);
  writeBigEndian(m_bitCount[0], length + 4);
  const uint8_t marker = 0x80;
  const uint8_t zero = 0;
  // A 500-byte message leaves 52 bytes pending: the marker makes 53, three zeros 56, and the 8
  // length bytes complete the block, so Update compresses it.
  Update(&marker, 1);
  while (pendingBytes() != kBlockSize - 8) Update(&zero, 1);
  Update(length, 8);
  for (int i = 0; i < 5; ++i) writeBigEndian(m_chaining[i], m_hash + 4 * i);

  // Leave nothing of the message behind; the extra compression leaves the
  // chaining values unusable until Reset.
  std::memset(m_partial, 0, sizeof m_partial);
  std::memset(m_chaining, 0, sizeof m_chaining);
  std::memset(m_bitCount, 0, sizeof m_bitCount);
  // m_scratch still holds schedule words of the last block; compressing a zeroed block overwrites
  // all 16 with zeros.
  Transform(m_chaining, m_partial);
}

void CSHA1::ReportHash(char* report, unsigned char type) const {
  if (report == nullptr) return;
  if (type != HASH_REPORT_HEX && type != HASH_REPORT_DECIMAL) {
    std::strcpy(report, "Error: Unknown report type!");
    return;
  }
  const bool hex = type == HASH_REPORT_HEX;
  char* end = report + std::strlen(report);
  for (int i = 0; i < kDigestSize; ++i) {
    const char* format = hex ? (i == 0 ? "%02X" : " %02X") : (i == 0 ? "%u" : " %u");
    end += std::sprintf(end, format, static_cast<unsigned>(m_hash[i]));
  }
}

void CSHA1::GetHash(uint8_t* hash) const { std::memcpy(hash, m_hash, sizeof m_hash); }

bool CSHA1::HashFile(const char* path) {
  if (path == nullptr) return false;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t piece[kFilePiece];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
    Update(piece, static_cast<uint32_t>(got));
  }
  std::fclose(file);
  return true;
}

bool CSHA1::selfTestMatches(const uint8_t (&input)[kSelfTestSize]) {
  CSHA1 sha;
  sha.Update(input, kSelfTestSize);
  sha.Final();
  // Must start as an empty text, since ReportHash appends at the terminator.
  char report[80] = {};
  sha.ReportHash(report, HASH_REPORT_HEX);
  return std::strcmp(report, kSelfTestDigest) == 0;
}

bool CSHA1::checkSHA1() {
  uint8_t input[kSelfTestSize];
  for (int i = 0; i < kSelfTestSize; ++i) input[i] = static_cast<uint8_t>(i % 256);
  return selfTestMatches(input);
}
