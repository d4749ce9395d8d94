// The engine runtime's global objects, defined together so that they are
// constructed in dependency order (and destroyed in the reverse): the clock,
// the text log and the message logger that write through it, the thread
// register, the tracer and the action tracker that trace through it; then the
// plain records that every layer reads: the parameter record, the log-memory
// record and the statistics counters.
// None of their constructors logs, traces or starts a thread.
#include "Utils/ActionTracker.h"
#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Utils/MemMgr.h"
#include "Utils/PrintLog.h"
#include "SysUtils/SysClock.h"
#include "Utils/SysLog.h"
#include "SysUtils/SysTimer.h"
#include "SysUtils/ThrID2Indx.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"

CSysClock gSystemClock;
CSysTimer* gpSysTimer = nullptr;
CPrintLog PrintLog;
CSysLog gSysLog;
ThrID2Indx my_tls;

namespace SeqTracerDefs {
int SequenceTraceLevel = 0;
}  // namespace SeqTracerDefs

TRQ_SequenceTracer gl_TRQSeqTracer;
ActionTracker gActionTracker;

CCfgParams gCfgParams;
MemMgr glMemMgr;
Counters_ST gCounters;
