// The Linux build's accelerator decodes with ISA-L.
#include <new>

#include "ZLibWrapper/InflateAccelerator.h"
#include "ZLibWrapper/Isal/IsalInflater.h"

InflateAccelerator* MakeInflateAccelerator(bool checkless) {
  return new (std::nothrow) IsalInflater(checkless);
}
