// ProtocolDefs: facts that depend on the protocol a request came by.
#pragma once

#include "SysUtils/SysTypes.h"

namespace ProtocolDefs {
// The I/O block size of a request's protocol (FileRequest::GetProtocolType):
// gCfgParams.CIFSBlockSize for type 1, NFSBlockSize for type 2, 0 for any
// other type.
u32 BlockSize(int protocolType);
// The protocol's name in log lines: "None" (0), "CIFS" (1), "NFS" (2),
// "None2" (3), "Uknown" for any other type (the spelling the log has always had).
const char* Name(int type);
}  // namespace ProtocolDefs
