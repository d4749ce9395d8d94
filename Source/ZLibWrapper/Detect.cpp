/*
 * Guesses whether a buffer looks like text from the bytes of 256 pseudo-randomly chosen 16-byte
 * slots. Sampled bytes are counted by value, summed into classes and weighted into one score,
 * which is kept and compared with a threshold. Each call clears the counts first.
 */
#include "ZLibWrapper/Detect.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSamples = 256;
constexpr u32 kSampleBytes = 16;
constexpr int kCounted = kSamples * kSampleBytes;  // 4096
// The class weights as single-precision values, the sums in extended precision.
constexpr float kPerLetter = 1.0f / 26;
constexpr float kPerDigit = 0.1f;
constexpr float kPerOther = 1.0f / 66;
// Evenly spread byte values give each of the 80 counted-by-weight units once, so they score about
// 1; letters alone score 4096 / 26 / 80, about 1.97.
constexpr long double kScale = 0.0125;  // 1 / 80
constexpr long double kTextScore = 1.5;

}  // namespace

Detect::Detect() : m_LastScore(0) { std::memset(m_Counts, 0, sizeof(m_Counts)); }

Detect::~Detect() = default;

bool Detect::cbc_detect_type(const u8* data, u32 length) {
  std::memset(m_Counts, 0, sizeof(m_Counts));
  const u32 slots = length / kSampleBytes;
  // Too short to hold one sample: nothing to weigh, and no division by zero.
  if (slots == 0 || data == nullptr) return false;
  // Seeding by length repeats the slot choice for equal lengths, and also resets the program's
  // shared rand sequence.
  std::srand(length);
  for (int s = 0; s < kSamples; ++s) {
    const u32 r = static_cast<u32>(std::rand());
    // Slots may repeat; a tail shorter than 16 bytes is never sampled.
    const u8* sample = data + static_cast<u64>(r % slots) * kSampleBytes;
    for (u32 k = 0; k < kSampleBytes; ++k) ++m_Counts[sample[k]];
  }
  int digits = 0, upper = 0, lower = 0, high = 0;
  for (int v = '0'; v <= '9'; ++v) digits += m_Counts[v];
  for (int v = 'A'; v <= 'Z'; ++v) upper += m_Counts[v];
  for (int v = 'a'; v <= 'z'; ++v) lower += m_Counts[v];
  for (int v = 0x80; v <= 0xFF; ++v) high += m_Counts[v];
  const int other = kCounted - digits - upper - lower - high;
  const long double score =
      (static_cast<long double>(upper + lower) * kPerLetter +
       static_cast<long double>(digits) * kPerDigit + static_cast<long double>(high) / 128 +
       static_cast<long double>(other) * kPerOther) *
      kScale;
  m_LastScore = score;
  return score > kTextScore;
}
