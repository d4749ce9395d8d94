// CSHA1: the SHA-1 message digest (FIPS 180-1), used to compare the data a copy
// wrote with the target read back, and its known-answer self test, which the
// program runs at start-up and without which it refuses to run.
//
// One digest: a fresh object (or Reset), any number of Update calls, Final,
// then ReportHash or GetHash. Final wipes the working state and runs one more
// compression over it, so the object gives correct digests again only after
// Reset. The object owns all its state and borrows nothing beyond a call; one
// thread at a time.
#pragma once

#include <cstdint>

class CSHA1 {
 public:
  // ReportHash's report types.
  enum REPORT_TYPE : unsigned char {
    HASH_REPORT_HEX = 0,      // "%02X" pairs separated by single blanks: 59 characters
    HASH_REPORT_DECIMAL = 1,  // "%u" numbers separated by single blanks: at most 79
  };

  static constexpr int kDigestSize = 20;
  static constexpr int kBlockSize = 64;
  // The length of the self test's input, whose byte i holds i modulo 256.
  static constexpr int kSelfTestSize = 500;

  CSHA1();
  ~CSHA1();

  // The standard's initial chaining values and a message length of 0.
  void Reset();
  // Adds `length` bytes at `data` to the message.
  void Update(const uint8_t* data, uint32_t length);
  // The standard's compression of one 64-byte block into `chaining`.
  void Transform(uint32_t chaining[5], const uint8_t block[kBlockSize]);
  // Pads the message, writes the digest, then wipes the state (see above).
  void Final();

  // Appends the digest to the text in `report` (null: nothing), which must hold
  // a terminated text and room for 60 (hex) or 80 (decimal) more bytes. Any
  // other type copies "Error: Unknown report type!" over the buffer's start.
  void ReportHash(char* report, unsigned char type) const;
  // Copies the 20 digest bytes to `hash`.
  void GetHash(uint8_t* hash) const;
  // Feeds the file at `path` to Update in pieces of 8000 bytes, without Reset
  // or Final; false when the path is null or the file cannot be opened. A read
  // that stops early is not noticed: what was read has been fed.
  bool HashFile(const char* path);

  // The self test: true when the digest of the standard input, reported as
  // hexadecimal pairs, is the known text.
  static bool checkSHA1();
  // The same comparison for another 500-byte input.
  static bool selfTestMatches(const uint8_t (&input)[kSelfTestSize]);

 private:
  uint32_t m_chaining[5] = {};
  uint32_t m_bitCount[2] = {};  // low word first
  uint8_t m_partial[kBlockSize] = {};
  uint8_t m_hash[kDigestSize] = {};  // all zero until the first Final
  uint32_t m_scratch[16] = {};

  // Bytes of the current block that wait in m_partial.
  uint32_t pendingBytes() const { return (m_bitCount[0] >> 3) & (kBlockSize - 1); }
  void addBits(uint32_t length);
};
