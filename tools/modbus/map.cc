/*
 * Groups the project's tags into units by station and gives their values the form a Modbus client
 * sees. FromProject builds the units, the constructor indexes them for Find, and RegisterValue and
 * CoilValue convert one value at a time. PrintMap lists the same positions as CSV.
 */
#include "map.h"

#include <bit>

#include "output.h"
#include "teg_ref.h"

namespace ztool::modbus {

Map Map::FromProject() {
  std::vector<Unit> units;
  for (const Teg &t : Tegs()) {
    if (t.grop < 0) continue;
    Unit *u = nullptr;
    for (Unit &x : units)
      if (x.station == t.station) u = &x;
    if (u == nullptr) u = &units.emplace_back(Unit{t.station, {}});
    u->tags.push_back({t.index, t.type, t.polled, t.name});
  }
  return Map(std::move(units));
}

// by_unit_ points into units_. Moving a Map hands over the vector's buffer, so the pointers stay
// good; adding units afterwards could break them.
Map::Map(std::vector<Unit> units) : units_(std::move(units)) {
  for (const Unit &u : units_)
    if (u.station >= 0 && u.station < 256) by_unit_[u.station] = &u;
}

const Unit *Map::Find(int unit) const { return unit >= 0 && unit < 256 ? by_unit_[unit] : nullptr; }

uint32_t RegisterValue(int type, uint32_t teg_value) {
  switch (type) {
    case 0:  // any bit set, as `read` and the MQTT gateway show it
      return teg_value != 0;
    case 1:
      // Only the low 16 bits count: 0x0000FFFE becomes 0xFFFFFFFE, which is -2 over both
      // registers.
      return uint32_t(int32_t(int16_t(uint16_t(teg_value))));
    default:
      return teg_value;
  }
}

bool CoilValue(int type, uint32_t teg_value) {
  // Compared as a float, so that -0.0 (0x80000000) shows 0.
  if (type == 3) return std::bit_cast<float>(teg_value) != 0.0f;
  return RegisterValue(type, teg_value) != 0;
}

std::vector<std::string> MapColumns() {
  return {"unit", "function", "address", "tag", "station", "name", "type", "words"};
}

void PrintMap(const Map &m, Output &out) {
  struct Table {
    int function;  // the read function of the table
    bool registers;
  };
  static constexpr Table kTables[] = {{3, true}, {4, true}, {1, false}, {2, false}};
  for (const Unit &u : m.units())
    for (const Table &t : kTables)
      for (size_t p = 0; p < u.tags.size(); ++p) {
        const MapTag &tag = u.tags[p];
        // Position 3 is address 6 in a register table and 3 in a bit table.
        out.Row({Field::Int(u.station), Field::Int(t.function),
                 Field::Int(t.registers ? 2 * long(p) : long(p)), Field::Int(tag.teg),
                 Field::Int(u.station), Field::Text(tag.name), Field::Text(TypeName(tag.type)),
                 Field::Int(t.registers ? 2 : 1)});
      }
  out.Flush();
}

}  // namespace ztool::modbus
