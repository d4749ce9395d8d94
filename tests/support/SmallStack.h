// SmallStack: runs a call on a thread of its own whose whole stack is a given
// size, for the checks that a long chain of completions does not nest one
// frame per step. Linux: a pthread with that stack size. Windows: a thread
// whose stack reservation is that size (STACK_SIZE_PARAM_IS_A_RESERVATION);
// a pthread's stack size there is only the first commit, and the stack could
// still grow to the program's default reservation.
//
// The call runs to its end before RunOnSmallStack returns; what it refers to
// need only live that long.
#pragma once

#include <cstddef>
#include <functional>

// Runs body on a thread with a stack of `bytes`; false when no such thread
// could be created (body then did not run).
bool RunOnSmallStack(std::size_t bytes, const std::function<void()>& body);
// The size of the calling thread's whole stack (its reservation), 0 when the
// system does not tell.
std::size_t CurrentStackSize();
