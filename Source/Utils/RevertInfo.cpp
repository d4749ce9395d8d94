#include "Utils/RevertInfo.h"

_revert_info revert_info_all = {kRevertInfoAll, kRevertInfoAll, nullptr};
_revert_info revert_info_summary = {kRevertInfoCountsOnly, kRevertInfoCountsOnly, nullptr};
_revert_info revert_info = {kRevertInfoCountsOnly, kRevertInfoCountsOnly, nullptr};
