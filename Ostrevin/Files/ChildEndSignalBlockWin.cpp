// The Windows body of the block: nothing to mask.
#include "Ostrevin/Files/ChildEndSignalBlock.h"

ChildEndSignalBlock::ChildEndSignalBlock() = default;

ChildEndSignalBlock::~ChildEndSignalBlock() = default;
