/*
 * Builds the same set of Float tags twice, as the simulator's stations and as the library's poll
 * table, and counts the tags that arrived intact. Both sides split the tags with GroupStarts and
 * share the address formula, so they have to change together. Tag i holds i + 0.5, which GoodTags
 * expects back bit for bit.
 */
#include "tag_table.h"

#include <bit>
#include <string>

#include "tags.h"
#include "zentrik/zentrik.h"

namespace bench {

std::vector<int> GroupStarts(int n, int stations) {
  std::vector<int> starts;
  // One entry more than stations, so starts[s + 1] is the end of group s. 200 tags over 16
  // stations give 0, 12, 25 and so on up to 200.
  for (int s = 0; s <= stations; ++s) starts.push_back(n * s / stations);
  return starts;
}

std::vector<zsim::StationDef> FloatStations(int n, int stations) {
  const std::vector<int> starts = GroupStarts(n, stations);
  std::vector<zsim::StationDef> defs;
  for (int s = 0; s < stations; ++s) {
    zsim::StationDef def{uint8_t(kStation + s), {}};
    for (int i = starts[s]; i < starts[s + 1]; ++i) {
      std::string name = "T";
      name += std::to_string(i);
      def.tags.push_back({name, zsim::Type::Float, uint16_t(kFirstAddr + 4 * i),
                          std::bit_cast<uint32_t>(float(i) + 0.5f)});
    }
    defs.push_back(def);
  }
  return defs;
}

zsim::StationDef FloatStation(int n) { return FloatStations(n, 1)[0]; }

void FillTable(int n, int stations) {
  using namespace zentrik;
  const std::vector<int> starts = GroupStarts(n, stations);
  for (int s = 0; s < stations; ++s) {
    const uint8_t station = uint8_t(kStation + s);
    for (int t = starts[s]; t < starts[s + 1]; ++t) {
      TegAktiv[t] = 1;
      // Cleared so that results of an earlier run do not count as good.
      TegGood[t] = 0;
      TegType[t] = 3;
      TegSize[t] = 4;
      TegAddr[t] = uint16_t(kFirstAddr + 4 * t);
      TegKon[t] = station;
      TegValue[t] = 0;
    }
    Grop[s].Addr = station;
    Grop[s].FirstTeg = uint16_t(starts[s]);
    Grop[s].NumTeg = uint16_t(starts[s + 1] - starts[s]);
    Grop[s].Aktiv = 1;
  }
  AllSizeTeg = uint16_t(n);
  AllGropTeg = uint16_t(stations);
}

int GoodTags(int n) {
  int good = 0;
  for (int t = 0; t < n; ++t)
    good += ValTegBad(t) == 1 &&
            ValTegFloatC(t) == std::bit_cast<int32_t>(float(t) + 0.5f);
  return good;
}

}  // namespace bench
