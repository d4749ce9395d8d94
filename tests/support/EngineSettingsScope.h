// EngineSettingsScope: the engine's settings record (gCfgParams) and its
// statistics counters (gCounters) as they were when the object was made, put
// back when it goes, so that a test case that changes them leaves the process
// as it found it. Header-only, test-only.
#pragma once

#include "Utils/CfgParams.h"
#include "Utils/Counters.h"

class EngineSettingsScope {
 public:
  EngineSettingsScope() : m_Params(gCfgParams), m_Counters(gCounters) {}
  ~EngineSettingsScope() {
    gCfgParams = m_Params;
    gCounters = m_Counters;
  }
  EngineSettingsScope(const EngineSettingsScope&) = delete;
  EngineSettingsScope& operator=(const EngineSettingsScope&) = delete;

 private:
  const CCfgParams m_Params;
  const Counters_ST m_Counters;
};
