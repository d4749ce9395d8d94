#include "Ostrevin/Files/General.h"

#include "Ostrevin/Files/ProcessInfo.h"

void General::initializeProcessInfo() {
  for (ProcessSlot& slot : processInfo) slot.reset();
}
