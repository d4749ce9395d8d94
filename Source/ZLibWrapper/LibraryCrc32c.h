// LibraryCrc32c: a CRC-32C body of a library the build links, when there is
// one (ISA-L's crc32_iscsi in the Linux build), for Crc32c to choose from.
// It follows the same rule as Crc32c's bodies: the register continued from
// the value given, no inversion at either end. Crc32c only uses it after
// checking it against the table.
#pragma once

#include <cstddef>

#include "SysUtils/SysTypes.h"

using Crc32cBody = u32 (*)(u32 crc, const u8* data, size_t length);

// Null when the build has no such library.
Crc32cBody LibraryCrc32c();
