#include "CfgParams.h"

#include "ConfigFile.h"

int CCfgParams::ReadEndOfBlockCrcNotAdler(const CConfigFile& config) {
  return config.GetParamBool("General", "EndOfBlockCrcNotAdler", true, true,
                             EndOfBlockCrcNotAdler);
}
