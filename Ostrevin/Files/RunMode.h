// RUNMODE: what the task thread's file threads do with a file. The program
// sets RUNMODE_REVERT only; the other values select behaviours of other
// editions that this program never starts.
#pragma once

enum RUNMODE {
  RUNMODE_REVERT = 1,  // revert containers through the engine
  RUNMODE_COPY = 2,    // copy bytes unchanged
  RUNMODE_SCAN = 3,    // let the engine scan containers, without a target
};
