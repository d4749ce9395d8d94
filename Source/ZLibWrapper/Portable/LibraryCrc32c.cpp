// The portable build links no CRC-32C library: Crc32c uses its own bodies.
#include "ZLibWrapper/LibraryCrc32c.h"

Crc32cBody LibraryCrc32c() { return nullptr; }
