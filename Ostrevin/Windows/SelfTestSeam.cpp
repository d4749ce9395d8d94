/*
 * Runs the real SHA-1 check, or in a test build with the variable set, digests altered input
 * instead.
 */
#include "Ostrevin/Windows/SelfTestSeam.h"

#include <cstdlib>

#include "Ostrevin/Files/CSHA1.h"

namespace {

#ifdef OSTREVIN_TEST_SEAMS
constexpr bool kTestSeams = true;
#else
constexpr bool kTestSeams = false;
#endif

bool brokenInputPasses() {
  uint8_t input[CSHA1::kSelfTestSize];
  for (int i = 0; i < CSHA1::kSelfTestSize; ++i) input[i] = uint8_t(i);
  // Flips the lowest bit, so the first byte becomes 1 instead of 0.
  input[0] ^= 1;
  return CSHA1::selfTestMatches(input);
}

}  // namespace

bool SelfTestSeam::passes() {
  if (kTestSeams && std::getenv("OSTREVIN_TEST_BREAK_SHA1") != nullptr) return brokenInputPasses();
  return CSHA1::checkSHA1();
}
