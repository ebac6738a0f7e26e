// The tag table every benchmark polls: one station with n Float tags, and
// the library's tables holding the same tags as one active group.
#pragma once

#include <vector>

#include "sim/simulator.h"

namespace bench {

constexpr uint8_t kStation = 1;
constexpr uint16_t kFirstAddr = 0x100;

// Tag i holds the float i + 0.5 at kFirstAddr + 4 i.
zsim::StationDef FloatStation(int n);
// The same n tags spread in order over stations kStation, kStation + 1, ...
// as evenly as they go.
std::vector<zsim::StationDef> FloatStations(int n, int stations);

// Builds the groups, one a station, straight in the library's tables, as
// imports would leave them, without the seconds an import takes on a
// paced line.
void FillTable(int n, int stations = 1);

// The first tag of each station's group, and the end of the last one.
std::vector<int> GroupStarts(int n, int stations);

// Tags 0..n-1 whose last read was good and brought the station's value.
int GoodTags(int n);

}  // namespace bench
