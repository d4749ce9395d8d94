// The statistics' number texts and the reading of numbers from the task file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "Ostrevin/Files/Calcs.h"
#include "Ostrevin/Files/Utils.h"

// Each unit takes the nearest whole number, halves up; gigabytes start from the
// whole megabytes.
TEST(Calcs, ScaleBytesPicksTheUnitAndRounds) {
  struct Case {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1535, "1 KB"},
      {1536, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {1572863, "1 MB"},
      {1572864, "2 MB"},
      {1073741823, "1024 MB"},
      {1073741824, "1.00 GB"},
      {1610612736, "1.50 GB"},
      {1073741824ull * 1000 + 524288, "1000.00 GB"},
      {UINT64_MAX, "17179869184.00 GB"},  // rounding does not wrap at the top
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Calcs::scaleBytes(c.n), c.text) << c.n;
  }
}

TEST(Calcs, ToPercentRoundsToTheNearest) {
  struct Case {
    uint64_t part, whole;
    int percent;
  } cases[] = {
      {1, 3, 33},
      {2, 3, 67},
      {5, 0, 0},
      {0, 7, 0},
      {7, 7, 100},
      {1, 200, 1},
      {1, 201, 0},
      {3, 2, 150},
      {UINT64_MAX, UINT64_MAX, 100},
      {UINT64_MAX, 1, INT_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Calcs::toPercent(c.part, c.whole), c.percent) << c.part << " / " << c.whole;
  }
}

// Up to nine characters one part; beyond, the last nine and the rest, each
// read as a 32-bit C unsigned conversion reads it.
TEST(Calcs, TextToUnsignedLongLong) {
  struct Case {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"", 0},
      {" 7", 7},
      {"\t+7", 7},
      {"-1", 4294967295ull},
      {"-2", 4294967294ull},
      {"12abc", 12},
      {"abc", 0},
      {"- 1", 0},
      {"999999999", 999999999},
      {"1234567890", 1234567890},
      {"12345678901", 12345678901ull},        // 12 * 10^9 + 345678901
      {"12abc123456789", 12123456789ull},     // each part by itself
      {"12345678912abc", 12345000678912ull},  // low part "678912abc"
      {"4294967295000000000", 4294967295000000000ull},
      {"12345678901234567890", 4294967295000000000ull + 234567890},  // high part saturates
      {"18446744073709551615", 4294967295000000000ull + 709551615},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Calcs::wxStringToUnsignedLongLong(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(Utils::wxStringToUnsignedLongLong(c.text), c.value) << '"' << c.text << '"';
  }
}
