/*
 * Maps a request's protocol number to its configured block size, read from gCfgParams at the time
 * of the call, and to the fixed name for log lines.
 */
#include "Compress/Format/ProtocolDefs.h"

#include "Utils/CfgParams.h"

namespace ProtocolDefs {
u32 BlockSize(int protocolType) {
  switch (protocolType) {
    case 1:
      return gCfgParams.CIFSBlockSize;
    case 2:
      return gCfgParams.NFSBlockSize;
    default:
      return 0;
  }
}

const char* Name(int type) {
  switch (type) {
    case 0:
      return "None";
    case 1:
      return "CIFS";
    case 2:
      return "NFS";
    case 3:
      return "None2";
    default:
      return "Uknown";
  }
}
}  // namespace ProtocolDefs
