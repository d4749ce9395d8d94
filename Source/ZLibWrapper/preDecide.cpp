/*
 * Turns a small pseudo-random sample of a buffer into a class through gates that run from cheap to
 * costly. Byte counts come first, then their sort, the covering set and the entropy; byte pairs
 * are counted only for data that passes those gates. The steps hand their results on through the
 * object's fields, so their order matters: the sort changes what m_Hist is indexed by, and the
 * distance reads both the covering set and the pair counts.
 */
#include "ZLibWrapper/preDecide.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kSampleBudget = 4096;    // bytes a decision samples at most
constexpr int kStartThreshold = 32;    // sampled bytes before the first stop test
constexpr int kNewValueCredit = 8;     // more bytes sampled per new byte value
constexpr int kMinDistinctGate = 149;  // threshold at or below: too few values
constexpr int kMinCoreSet = 149;       // covering set at or below: too narrow
constexpr double kMinEntropy = 5.0;

}  // namespace

preDecide::preDecide(int /*unused*/, int unit, double fraction, int keep1, int keep2)
    : m_PairHist(static_cast<i32*>(std::calloc(kPairs, sizeof(i32)))),
      m_Result(0),
      m_Fraction(fraction),
      m_SamplesTaken(0),
      m_StopThreshold(0),
      m_PairListCount(0),
      m_CoreSetSize(0),
      m_Entropy(0.0),
      m_SampledCount(0),
      m_Distance(0.0),
      m_Keep1(keep1),
      m_Keep2(keep2) {
  if (m_PairHist == nullptr) throw std::bad_alloc();
  // A unit outside 1..4096 would leave no whole sample; keep it in range.
  m_Unit = std::clamp(unit, 1, kSampleBudget);
  m_SamplesWanted = kSampleBudget / m_Unit;
  // bit_width gives a power of two above the unit, so a sample never runs past its slot: unit 16
  // gives shift 5, hence 32-byte slots of which the first 16 bytes are read.
  m_Shift = std::bit_width(static_cast<unsigned>(m_Unit));
  std::memset(m_Hist, 0, sizeof(m_Hist));
  std::memset(m_Sorted, 0, sizeof(m_Sorted));
  std::memset(m_PairList, 0, sizeof(m_PairList));
  std::memset(m_Sampled, 0, sizeof(m_Sampled));
  std::memset(m_CoverHist, 0, sizeof(m_CoverHist));
}

preDecide::~preDecide() { std::free(m_PairHist); }

void preDecide::build_histogram(const u8* data, u32 length) {
  std::memset(m_Hist, 0, sizeof(m_Hist));
  m_SampledCount = 0;
  m_PairListCount = 0;
  m_SamplesTaken = 0;
  m_StopThreshold = kStartThreshold;
  const u32 slots = length >> m_Shift;
  if (slots == 0 || data == nullptr) return;
  std::srand(length);
  int sampledBytes = 0;
  // Varied data earns a longer sample. With one repeated byte and unit 16 the threshold rises
  // once, from 32 to 40, and the loop ends after three samples (48 bytes).
  while (m_SamplesTaken < m_SamplesWanted && sampledBytes < m_StopThreshold) {
    const u32 r = static_cast<u32>(std::rand());
    const u8* sample = data + (static_cast<u64>(r % slots) << m_Shift);
    u32 prev = 0;
    for (int k = 0; k < m_Unit; ++k) {
      const u8 b = sample[k];
      if (m_Hist[b] == 0) m_StopThreshold += kNewValueCredit;
      ++m_Hist[b];
      // Pairs stay within one sample, since the bytes of two samples need not be neighbours in the
      // data.
      if (k > 0 && m_SampledCount < kMaxPairs) m_Sampled[m_SampledCount++] = prev * 256 + b;
      prev = b;
    }
    ++m_SamplesTaken;
    sampledBytes += m_Unit;
  }
}

void preDecide::sort_histogram_2() {
  i32 keys[256];
  // Count and value share one key, so a plain integer sort orders by count, then by value: value
  // 65 seen 3 times becomes 833, which splits back into 3 and 65. A second call would take ranks
  // for byte values.
  for (int v = 0; v < 256; ++v) keys[v] = m_Hist[v] * 256 + v;
  std::sort(keys, keys + 256);
  for (int i = 0; i < 256; ++i) {
    m_Hist[i] = keys[i] >> 8;
    m_Sorted[i] = static_cast<u8>(keys[i] & 0xFF);
  }
}

// Walks down from the most frequent value until the target is reached, so it needs the sorted
// tables. With 256 samples of 16 bytes and fraction 0.9 the target is 3686.4 bytes.
int preDecide::calculate_coreset(double fraction) {
  std::memset(m_CoverHist, 0, sizeof(m_CoverHist));
  const double target = fraction * m_Unit * m_SamplesTaken;
  double total = 0;
  int size = 0;
  for (int i = 255; i >= 0 && total < target; --i) {
    m_CoverHist[m_Sorted[i]] = m_Hist[i];
    total += m_Hist[i];
    ++size;
  }
  return size;
}

double preDecide::entropy(const i32* counts, int n) const {
  const double total = static_cast<double>(m_Unit) * m_SamplesTaken;
  double e = 0.0;
  if (total <= 0) return e;
  for (int i = 0; i < n; ++i) {
    if (counts[i] <= 0) continue;
    const double p = counts[i] / total;
    e -= p * std::log2(p);
  }
  return e;
}

void preDecide::build_pair_histogram() {
  m_PairListCount = 0;
  for (int i = 0; i < m_SampledCount; ++i) {
    const u32 pair = m_Sampled[i];
    // Testing for exactly 2 lists a repeated pair once, however often it recurs; this relies on
    // counts starting at zero.
    if (++m_PairHist[pair] == 2 && m_PairListCount < kMaxPairs)
      m_PairList[m_PairListCount++] = pair;
  }
}

int preDecide::check_relations() const {
  int n = 0;
  for (int i = 0; i < m_PairListCount; ++i) {
    const u32 pair = m_PairList[i];
    if (m_CoverHist[pair >> 8] != 0 && m_CoverHist[pair & 0xFF] != 0) ++n;
  }
  return n;
}

int preDecide::fastlog(int /*value*/) { return 1; }

double preDecide::calculate_distance() const {
  if (m_SampledCount == 0 || m_SamplesTaken == 0) return 0.0;
  // The expected share is taken over the sample spacing (2^shift), not the unit.
  const double spread = static_cast<double>(m_SamplesTaken) * static_cast<double>(1 << m_Shift);
  const double divisor = spread * spread;
  double d = 0.0;
  for (int i = 0; i < m_PairListCount; ++i) {
    const u32 pair = m_PairList[i];
    const i32 c1 = m_CoverHist[pair >> 8];
    const i32 c2 = m_CoverHist[pair & 0xFF];
    if (c1 == 0 || c2 == 0) continue;
    const double term = static_cast<double>(c1) * c2 / divisor -
                        static_cast<double>(m_PairHist[pair]) / m_SampledCount;
    d += term * term;
  }
  return d;
}

i32 preDecide::calculate_result() {
  i32 cls = 0;
  if (m_CoreSetSize > 10 && m_Distance < 0.001) {
    if (m_Entropy > 7.3) {
      cls = 2;
    } else if (m_Entropy > 5.0) {
      cls = 1;
    }
  }
  m_Result = cls;
  return cls;
}

i32 preDecide::decide(const u8* data, u32 length) {
  if ((length >> m_Shift) == 0 || data == nullptr) {
    m_Result = 3;
    return 3;
  }
  build_histogram(data, length);
  // The threshold is 32 plus 8 per distinct value, so 14 values (144) end here and 15 (152) go on.
  if (m_StopThreshold <= kMinDistinctGate) return 0;
  sort_histogram_2();
  m_CoreSetSize = calculate_coreset(m_Fraction);
  if (m_CoreSetSize <= kMinCoreSet) return 0;
  m_Entropy = entropy(m_Hist, 256);
  if (m_Entropy < kMinEntropy) return 0;
  // The returns above come before any pair is counted; a return added between here and the
  // clearing loop would leave counts behind for the next call.
  build_pair_histogram();
  m_Distance = calculate_distance();
  const i32 cls = calculate_result();
  // Every sampled pair's count goes back to 0, also of the pairs seen once, so
  // that the next decision starts from an empty table and the same data always
  // gets the same class.
  for (int i = 0; i < m_SampledCount; ++i) m_PairHist[m_Sampled[i]] = 0;
  return cls;
}
