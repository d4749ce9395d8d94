/*
 * Starts the semaphore at one, so the first lock() need not wait.
 */
#include "SysUtils/LockSema4.h"

CLockSema4::CLockSema4() : CSysSema4(1, 0) {}

CLockSema4::~CLockSema4() = default;
