// Detect: says whether data looks like text.
//
// cbc_detect_type() counts 256 samples of 16 bytes (4096 bytes) at positions
// drawn from the C library's generator, reseeded with the length on every call
// (so the same data gives the same answer, and the process's generator is
// reseeded). It weighs letters, digits, bytes of 0x80 and above and the rest by
// their mean count per value and answers true when the score is above 1.5:
// random bytes score about 1.0, prose well above, zeros about 0.78. Data
// shorter than 16 bytes has no sample position and is never text. The data is
// only read during the call.
#pragma once

#include "SysUtils/SysTypes.h"

class Detect {
 public:
  Detect();
  virtual ~Detect();
  Detect(const Detect&) = delete;
  Detect& operator=(const Detect&) = delete;

  bool cbc_detect_type(const u8* data, u32 length);
  // The score of the last call that sampled (0 before).
  long double last_score() const { return m_LastScore; }

 private:
  u16 m_Counts[256];
  long double m_LastScore;
};
