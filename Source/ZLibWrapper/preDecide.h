// preDecide: samples data and classifies how it should be deflated.
//
// decide() returns a class 0..3 (also kept as the result): 3 for data too short
// to sample (below 32 bytes), otherwise 0, 1 or 2 from the number of distinct
// byte values, the size of the set of values covering 90 % of the sample, the
// entropy of the byte distribution and how far the byte-pair frequencies are
// from independence. The class becomes deflate's compression type: 0 level 1,
// 1 and 2 Huffman only, 3 level 4.
//
// Sample positions come from the C library's generator, reseeded with the
// length on every call, so the same data gives the same answer (and the
// process's generator is reseeded). The tables live inside the object (about
// 50 KiB) but for the pair histogram (256 KiB), which the object allocates
// zeroed at construction and owns: memory the system hands over zeroed is not
// touched until a decision counts pairs in it, so an engine that never
// compresses never faults it in. A decision allocates nothing. The data is
// only read during the call. One object serves one caller at a time.
#pragma once

#include "SysUtils/SysTypes.h"

class preDecide {
 public:
  static constexpr int kMaxPairs = 8192;
  static constexpr int kPairs = 65536;

  // (unused, bytes per sample, coverage fraction, two kept values); the
  // engine's one instance is built with (256, 16, 0.9, 32, 8).
  preDecide(int unused, int unit, double fraction, int keep1, int keep2);
  virtual ~preDecide();
  preDecide(const preDecide&) = delete;
  preDecide& operator=(const preDecide&) = delete;

  i32 decide(const u8* data, u32 length);

  // Steps of decide on the object's state, for inspection.
  void build_histogram(const u8* data, u32 length);
  int calculate_coreset(double fraction);
  void build_pair_histogram();
  int check_relations() const;
  static int fastlog(int value);
  void sort_histogram_2();
  // Bits per byte of n counts over the sampled bytes (unit x samples taken).
  double entropy(const i32* counts, int n) const;
  double calculate_distance() const;
  i32 calculate_result();

  int get_coreset_size() const { return m_CoreSetSize; }
  double get_entropy() const { return m_Entropy; }
  double get_distance() const { return m_Distance; }
  i32 get_result() const { return m_Result; }
  int get_samples_taken() const { return m_SamplesTaken; }
  int get_stop_threshold() const { return m_StopThreshold; }
  int get_shift() const { return m_Shift; }

 private:
  i32 m_Hist[256];            // byte counts; after the sort, in sorted order
  i32* m_PairHist;            // 65536 pair counts, first byte x 256 + second
  u8 m_Sorted[256];           // byte values, least frequent first
  u32 m_PairList[kMaxPairs];  // pairs seen at least twice
  u32 m_Sampled[kMaxPairs];   // pairs in sampling order
  i32 m_Result;
  double m_Fraction;
  i32 m_SamplesWanted;
  i32 m_SamplesTaken;
  i32 m_Unit;
  i32 m_Shift;  // sample positions are multiples of 2^shift
  i32 m_StopThreshold;
  i32 m_PairListCount;
  i32 m_CoverHist[256];  // counts of the covering values by byte value, 0 elsewhere
  i32 m_CoreSetSize;
  double m_Entropy;
  i32 m_SampledCount;
  double m_Distance;
  i32 m_Keep1;
  i32 m_Keep2;
};
