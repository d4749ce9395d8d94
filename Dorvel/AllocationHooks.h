// The allocation hooks of libdorvel: two exported variables and their setter.
//
// libdorvel_alloc (takes a byte count, returns memory) and libdorvel_free
// (takes what it returned) are null when the library is loaded and change only
// through libdorvel_set_alloc_and_free, which stores both and does nothing
// else; it may be called at any time, without synchronisation. The library
// never calls either hook: its nodes always come from the global operator new
// and go back to the global operator delete.
#pragma once

#include "Dorvel/DorvelApi.h"

extern DORVEL_API void* (*libdorvel_alloc)(unsigned int);
extern DORVEL_API void (*libdorvel_free)(void*);

DORVEL_API void libdorvel_set_alloc_and_free(void* (*alloc)(unsigned int), void (*release)(void*));
