#include "FileSystem/Share.h"

#include "Utils/LogGroups.h"
#include "Utils/trq_sequence/TracePoint.h"

Share::Share(u32 access, u32 shareMode, const Handle128& fid)
    : Access(access), ShareMode(shareMode), Fid(fid) {}

bool Share::Conflicts(const FileRequest* /*request*/, const Share& other) const {
  if (TimeWarp != other.TimeWarp) {
    TRQ_MSG(LOGFS, 200, "Return false - time warp token differs\n");
    return false;
  }
  const u32 mine = Access & 3;
  const u32 theirs = other.Access & 3;
  // An open that asks for neither read data nor write data never conflicts.
  if (mine == 0 || theirs == 0) return false;
  if ((mine & ~other.ShareMode) != 0) return true;
  return (theirs & ~ShareMode) != 0;
}
