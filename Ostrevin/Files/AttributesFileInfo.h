// ATTRIBUTES_FILE_INFO: one snapshot of a file's status, taken by
// CopyAttributes::GetAttributes and applied by CopyAttributes::SetAttributes.
// `valid` is true when the status could be read; `status` is the system's
// 64-bit status record as stat (or, for a dangling link, lstat) filled it. Of
// it the attribute code uses the mode's low 12 bits (permissions, set-user-id,
// set-group-id, sticky), the owner and group ids and the access and
// modification times in seconds and nanoseconds. A plain value.
//
// CA_TYPE: the kind of object SetAttributes is given. This platform takes it
// and does nothing with it; it exists for platforms whose messages differ for
// files and directories.
//
// Windows build: the record is the security layer's, the valid flag and the
// creation, last-access and last-write times; CA_TYPE chooses the text of a
// failed source open.
#pragma once

#ifdef _WIN32

#include "Ostrevin/Files/SecurityLayer.h"

struct ATTRIBUTES_FILE_INFO : SecurityLayer::Times {};

#else

#include <sys/stat.h>

struct ATTRIBUTES_FILE_INFO {
  bool valid;
  struct stat64 status;
};

#endif

enum CA_TYPE {
  CA_FILE = 0,
  CA_DIRECTORY = 1,
};
