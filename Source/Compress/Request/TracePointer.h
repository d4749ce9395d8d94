// TracePointer: the form in which trace points and log lines print an address.
//
// The engine's trace and log formats print requests, instances, files and
// segments with %p, which takes a void*, while the points mostly hold them as
// const. P drops the const for the printout only; nothing is written through
// the result, and it means only the address. Owns nothing, keeps nothing.
#pragma once

inline void* P(const void* p) { return const_cast<void*>(p); }
