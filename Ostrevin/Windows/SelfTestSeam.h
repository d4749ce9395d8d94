// SelfTestSeam: the start-up's SHA-1 self test, with the one way a test
// reaches its failure road. In a build with the test suite (the definition
// OSTREVIN_TEST_SEAMS), the environment variable OSTREVIN_TEST_BREAK_SHA1
// makes the test digest one byte of changed input against the known answer,
// so it fails through the real comparison. The shipped program has no seam:
// there the variable means nothing. Stateless.
#pragma once

class SelfTestSeam {
 public:
  // True when the SHA-1 code gives the known digest.
  static bool passes();
};
