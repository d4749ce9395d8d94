// Share: the share-mode record of one open that passed its open check.
//
// A plain value, copied into the share tables. The owner of a record is the
// pair (Fid, OwnerContext). Access and ShareMode carry NT access-mask and
// share-access bits; only read data (0x1) and write data (0x2) take part in
// the conflict rule, and the generic and execute rights count as read or
// write rights for the read and write checks.
#pragma once

#include "Compress/Format/Handle128.h"
#include "SysUtils/SysTypes.h"

class FileRequest;

class Share {
 public:
  // Every field zero.
  Share() = default;
  // Access, ShareMode and Fid as given; OwnerContext and TimeWarp 0.
  Share(u32 access, u32 shareMode, const Handle128& fid);

  // Whether this existing record and the candidate `other` exclude each
  // other. The request is not read.
  bool Conflicts(const FileRequest* request, const Share& other) const;

  // --- Fields, in order ---
  u32 Access = 0;
  u32 ShareMode = 0;
  // The opening instance's m_FileHandle.
  Handle128 Fid;
  u32 OwnerContext = 0;
  // Time-warp token; opens with different tokens never conflict.
  u64 TimeWarp = 0;
};
