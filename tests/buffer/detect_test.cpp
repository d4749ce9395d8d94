// The data classifiers that choose the compression type: preDecide's classes
// and Detect's text verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "ZLibWrapper/Detect.h"
#include "ZLibWrapper/preDecide.h"
#include "tests/buffer/codec_test_util.h"

using namespace codec_test;

namespace {

// The expected numbers below rest on these settings: 16 bytes per sample, a coverage target of
// 0.9, and a stop threshold of 32 sampled bytes plus 8 for each distinct value seen.
std::unique_ptr<preDecide> EngineClassifier() {
  return std::make_unique<preDecide>(256, 16, 0.9, 32, 8);
}

// 31 bytes is one short of the smallest length that the next test gets sampled, and an empty input
// takes the same path as a short one.
TEST(PreDecideTest, TooShortToSampleIsClassThree) {
  auto d = EngineClassifier();
  EXPECT_EQ(d->get_shift(), 5);
  const Bytes data = RandomBytes(31, 1);
  EXPECT_EQ(d->decide(data.data(), 31), 3);
  EXPECT_EQ(d->get_result(), 3);
  EXPECT_EQ(d->decide(data.data(), 0), 3);
}

TEST(PreDecideTest, ThirtyTwoBytesSampleTheFirstSixteenOverAndOver) {
  auto d = EngineClassifier();
  // The second half is zeros so that a sample reaching it would show: a 17th distinct value would
  // lift the threshold to 32 + 17 x 8 = 168 and need an eleventh sample.
  Bytes data(32);
  for (int i = 0; i < 32; ++i) data[i] = static_cast<u8>(i < 16 ? 100 + i : 0);
  // 16 distinct values: the threshold grows to 32 + 16 x 8 = 160, which ten
  // samples of the same 16 bytes reach; too few values to cover 90 %.
  EXPECT_EQ(d->decide(data.data(), 32), 0);
  EXPECT_EQ(d->get_samples_taken(), 10);
  EXPECT_EQ(d->get_stop_threshold(), 160);
}

TEST(PreDecideTest, FewDistinctValuesGiveClassZero) {
  auto d = EngineClassifier();
  Bytes data = RandomBytes(65536, 2);
  for (auto& b : data) b = static_cast<u8>(b % 14);
  EXPECT_EQ(d->decide(data.data(), data.size()), 0);
  // At most 14 values occur, so the threshold ends at 144 or below; the bound is not an equality
  // because sampling may miss a value.
  EXPECT_LE(d->get_stop_threshold(), 32 + 14 * 8);
  // The early return does not store its class.
  const Bytes shortData = RandomBytes(8, 1);
  d->decide(shortData.data(), shortData.size());
  EXPECT_EQ(d->decide(data.data(), data.size()), 0);
  // The 3 is left over from the 8-byte call, so callers must use the return value of decide and
  // not get_result after a class 0 answer.
  EXPECT_EQ(d->get_result(), 3);
}

TEST(PreDecideTest, RandomDataIsClassTwoEveryTime) {
  auto d = EngineClassifier();
  const Bytes data = RandomBytes(128 * 1024, 3);
  EXPECT_EQ(d->decide(data.data(), data.size()), 2);
  EXPECT_GT(d->get_entropy(), 7.3);
  EXPECT_LT(d->get_distance(), 0.001);
  EXPECT_GT(d->get_coreset_size(), 150);
  // All 256 values seen: the sampling stops at 32 + 256 x 8 = 2080 bytes.
  EXPECT_EQ(d->get_samples_taken(), 130);
  // Same data, same answer: no pair count is carried into the next decision.
  const double distance = d->get_distance();
  // The decision is repeated twice on the same object because counts left behind by one call would
  // shift the distance of the next.
  EXPECT_EQ(d->decide(data.data(), data.size()), 2);
  EXPECT_EQ(d->decide(data.data(), data.size()), 2);
  EXPECT_DOUBLE_EQ(d->get_distance(), distance);
}

TEST(PreDecideTest, ProseHasTooLittleEntropyToSkipMatching) {
  auto d = EngineClassifier();
  const Bytes data = Prose(100000, 4);
  EXPECT_EQ(d->decide(data.data(), data.size()), 0);
}

TEST(PreDecideTest, SamplePositionsDependOnlyOnTheLength) {
  auto d = EngineClassifier();
  const Bytes a = RandomBytes(50000, 5);
  d->decide(a.data(), a.size());
  const double e1 = d->get_entropy();
  const int taken = d->get_samples_taken();
  std::srand(12345);  // whatever the generator held before
  d->decide(a.data(), a.size());
  EXPECT_DOUBLE_EQ(d->get_entropy(), e1);
  EXPECT_EQ(d->get_samples_taken(), taken);
  // The call leaves the generator seeded with the length and advanced.
  std::srand(static_cast<unsigned>(a.size()));
  // The sampler draws one number per sample, so after seeding with 50000 and skipping as many
  // draws as samples were taken, the next value must match what decide leaves behind.
  for (int i = 0; i < taken; ++i) std::rand();
  const int expectedNext = std::rand();
  d->decide(a.data(), a.size());
  EXPECT_EQ(std::rand(), expectedNext);
}

// The score decides the verdict: prose lies above 1.5, random bytes near 1.0, and 4096 zeros at
// 4096 / 66 / 80, about 0.78.
TEST(DetectTest, ProseIsTextRandomAndZerosAreNot) {
  Detect det;
  const Bytes prose = Prose(50000, 6);
  EXPECT_TRUE(det.cbc_detect_type(prose.data(), prose.size()));
  EXPECT_GT(det.last_score(), 1.5L);
  const Bytes random = RandomBytes(50000, 7);
  EXPECT_FALSE(det.cbc_detect_type(random.data(), random.size()));
  EXPECT_NEAR(static_cast<double>(det.last_score()), 1.0, 0.1);
  const Bytes zeros(4096, 0);
  EXPECT_FALSE(det.cbc_detect_type(zeros.data(), zeros.size()));
  EXPECT_NEAR(static_cast<double>(det.last_score()), 4096.0 / 66 / 80, 1e-6);
}

// One 16-byte sample counted 256 times gives the 4096 in each quotient. The letters score 4096 /
// 26 / 80, about 1.97, and pass as text, while the high bytes score 4096 / 128 / 80 = 0.4 and do
// not.
TEST(DetectTest, SixteenBytesAreCountedTwoHundredFiftySixTimes) {
  Detect det;
  const Bytes letters = FromText("abcdefghijklmnop");
  EXPECT_TRUE(det.cbc_detect_type(letters.data(), 16));
  EXPECT_NEAR(static_cast<double>(det.last_score()), 4096.0 / 26 / 80, 1e-6);
  Bytes high(16);
  for (int i = 0; i < 16; ++i) high[i] = static_cast<u8>(0x80 + i);
  EXPECT_FALSE(det.cbc_detect_type(high.data(), 16));
  EXPECT_NEAR(static_cast<double>(det.last_score()), 4096.0 / 128 / 80, 1e-9);
  const Bytes digits = FromText("0123456789012345");
  EXPECT_TRUE(det.cbc_detect_type(digits.data(), 16));  // 4096 / 10 / 80 = 5.12
}

TEST(DetectTest, DataShorterThanOneSampleIsNotText) {
  Detect det;
  const Bytes letters = FromText("abcdefghijklmno");
  // Lengths 0 to 15 use letters that pass as text once a sixteenth is added, so the refusal comes
  // from the length and not from the content.
  for (u32 n = 0; n < 16; ++n) EXPECT_FALSE(det.cbc_detect_type(letters.data(), n)) << n;
}

}  // namespace
