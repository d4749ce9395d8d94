// _revert_info: the report context that the revert program hands to the
// engine's print operations.
//
// A plain record. The block selector picks what a report shows: 0xFFFFFFFE
// everything, 0xFFFFFFFF the counts only, any other value that one block id.
// The report stream is borrowed (null: no report); it must stay open while a
// print runs. Three contexts exist: revert_info_all (both selectors
// 0xFFFFFFFE), revert_info_summary (both 0xFFFFFFFF) and revert_info, which
// starts as a copy of revert_info_summary. The program points the stream of all
// three at its report file once its options are read.
#pragma once

#include <cstdio>

#include "SysUtils/SysTypes.h"

inline constexpr u32 kRevertInfoAll = 0xFFFFFFFEu;
inline constexpr u32 kRevertInfoCountsOnly = 0xFFFFFFFFu;

struct _revert_info {
  u32 FirstSelector;
  u32 BlockSelector;
  std::FILE* ReportStream;
};

extern _revert_info revert_info_all;
extern _revert_info revert_info_summary;
extern _revert_info revert_info;
