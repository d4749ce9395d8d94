#include "Compress/Format/ProtocolDefs.h"

#include "Utils/CfgParams.h"
#include "Compress/Request/FileRequest.h"

namespace ProtocolDefs {
u32 BlockSize(const FileRequest* request) {
  switch (request->GetProtocolType()) {
    case 1:
      return gCfgParams.CIFSBlockSize;
    case 2:
      return gCfgParams.NFSBlockSize;
    default:
      return 0;
  }
}
}  // namespace ProtocolDefs
