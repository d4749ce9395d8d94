/*
 * Loads the block check value switch from the configuration file.
 */
#include "Utils/CfgParams.h"

#include "Utils/ConfigFile.h"

int CCfgParams::ReadEndOfBlockCrcNotAdler(const CConfigFile& config) {
  return config.GetParamBool("General", "EndOfBlockCrcNotAdler", true, true, EndOfBlockCrcNotAdler);
}
