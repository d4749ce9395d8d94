// The portable build has no accelerator: zlib decodes every stream.
#include "ZLibWrapper/InflateAccelerator.h"

InflateAccelerator* MakeInflateAccelerator(bool /*checkless*/) { return nullptr; }
