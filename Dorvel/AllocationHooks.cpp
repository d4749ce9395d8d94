/*
 * Keeps two process-wide function pointers that one setter overwrites together, null included.
 */
#include "Dorvel/AllocationHooks.h"

void* (*libdorvel_alloc)(unsigned int) = nullptr;
void (*libdorvel_free)(void*) = nullptr;

void libdorvel_set_alloc_and_free(void* (*alloc)(unsigned int), void (*release)(void*)) {
  libdorvel_alloc = alloc;
  libdorvel_free = release;
}
