// EngineSettingsScope: the engine's settings record (gCfgParams), its
// statistics counters (gCounters), the message log's group levels (gSysLog)
// and the log memory's figures (glMemMgr's use and limit) as they were when
// the object was made, put back when it goes, so that a test case that
// changes them leaves the process as it found it. Header-only, test-only.
#pragma once

#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/LogGroups.h"
#include "Utils/MemMgr.h"
#include "Utils/SysLog.h"

class EngineSettingsScope {
 public:
  EngineSettingsScope()
      : m_Params(gCfgParams),
        m_Counters(gCounters),
        m_LogsMemoryInUse(glMemMgr.LogsMemoryInUse),
        m_LogsMemoryLimit(glMemMgr.LogsMemoryLimit) {
    for (int g = 0; g < kLogGroupCount; ++g)
      m_Levels[g] = gSysLog.GroupLevel(static_cast<LogGroups>(g));
  }
  ~EngineSettingsScope() {
    gCfgParams = m_Params;
    gCounters = m_Counters;
    glMemMgr.LogsMemoryInUse = m_LogsMemoryInUse;
    glMemMgr.LogsMemoryLimit = m_LogsMemoryLimit;
    for (int g = 0; g < kLogGroupCount; ++g)
      gSysLog.ActivateLogGroup(static_cast<LogGroups>(g),
                               static_cast<LogVerboseLevel>(m_Levels[g]));
  }
  EngineSettingsScope(const EngineSettingsScope&) = delete;
  EngineSettingsScope& operator=(const EngineSettingsScope&) = delete;

 private:
  const CCfgParams m_Params;
  const Counters_ST m_Counters;
  const u32 m_LogsMemoryInUse;
  const u32 m_LogsMemoryLimit;
  int m_Levels[kLogGroupCount];
};
