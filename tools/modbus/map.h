// The Modbus view of the project: one unit per station, whose tags in index
// order take positions 0, 1, 2 ...; the tag at position p holds registers
// 2p and 2p+1 (its 32-bit value) and coil p.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ztool {
class Output;
}

namespace ztool::modbus {

enum class WordOrder { kHighFirst, kLowFirst };

struct MapTag {
  int teg;
  int type;     // 0 Boolean, 1 Integer, 2 Timer, 3 Float
  bool polled;  // the tag and its group are switched on
  std::string name;
};

struct Unit {
  int station;
  std::vector<MapTag> tags;  // by position
};

class Map {
 public:
  // The loaded project's tags.
  static Map FromProject();
  explicit Map(std::vector<Unit> units);

  // The station's unit, or null when no group of the project is for it.
  const Unit *Find(int unit) const;
  const std::vector<Unit> &units() const { return units_; }

 private:
  std::vector<Unit> units_;
  const Unit *by_unit_[256] = {};
};

// The register (0 or 1 past 2p) that holds the low word of a tag's value.
inline int LowWordOffset(WordOrder o) { return o == WordOrder::kHighFirst ? 1 : 0; }

// The 32 bits that the registers of a tag show, from the library's value:
// an Integer sign-extended, a Boolean 0 or 1, a Timer or Float as is.
uint32_t RegisterValue(int type, uint32_t teg_value);

// What coil p shows: the Boolean, or whether another type's value is not 0.
bool CoilValue(int type, uint32_t teg_value);

// The map as CSV, one row per tag and table, for a SCADA's import.
void PrintMap(const Map &m, Output &out);
// The names of the columns PrintMap fills.
std::vector<std::string> MapColumns();

}  // namespace ztool::modbus
