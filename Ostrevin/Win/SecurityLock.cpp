#include "Ostrevin/Win/SecurityLock.h"

// Constructed during static initialisation, before anything of the layer runs.
SecurityLock globalCriticalSectionForSecurity;
