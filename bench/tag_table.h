// The tag table every benchmark polls: one station with n Float tags, and
// the library's tables holding the same tags as one active group.
#pragma once

#include "sim/simulator.h"

namespace bench {

constexpr uint8_t kStation = 1;
constexpr uint16_t kFirstAddr = 0x100;

// Tag i holds the float i + 0.5 at kFirstAddr + 4 i.
zsim::StationDef FloatStation(int n);

// Builds the group straight in the library's tables, as an import would
// leave it, without the few seconds an import takes on a paced line.
void FillTable(int n);

// Tags 0..n-1 whose last read was good and brought the station's value.
int GoodTags(int n);

}  // namespace bench
