// The engine runtime's global objects, defined together so that they are
// constructed in dependency order (and destroyed in the reverse): the clock,
// the text log and the message logger that write through it, the thread
// register, the tracer and the action tracker that trace through it.
// None of their constructors logs, traces or starts a thread.
#include "ActionTracker.h"
#include "PrintLog.h"
#include "SysClock.h"
#include "SysLog.h"
#include "SysTimer.h"
#include "ThrID2Indx.h"
#include "TRQ_SequenceTracer.h"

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
