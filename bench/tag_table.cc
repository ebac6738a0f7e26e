#include "tag_table.h"

#include <bit>
#include <string>

#include "tags.h"
#include "zentrik/zentrik.h"

namespace bench {

zsim::StationDef FloatStation(int n) {
  zsim::StationDef def{kStation, {}};
  for (int i = 0; i < n; ++i) {
    std::string name = "T";
    name += std::to_string(i);
    def.tags.push_back({name, zsim::Type::Float, uint16_t(kFirstAddr + 4 * i),
                        std::bit_cast<uint32_t>(float(i) + 0.5f)});
  }
  return def;
}

void FillTable(int n) {
  using namespace zentrik;
  for (int t = 0; t < n; ++t) {
    TegAktiv[t] = 1;
    TegGood[t] = 0;
    TegType[t] = 3;
    TegSize[t] = 4;
    TegAddr[t] = uint16_t(kFirstAddr + 4 * t);
    TegKon[t] = kStation;
    TegValue[t] = 0;
  }
  Grop[0].Addr = kStation;
  Grop[0].FirstTeg = 0;
  Grop[0].NumTeg = uint16_t(n);
  Grop[0].Aktiv = 1;
  AllSizeTeg = uint16_t(n);
  AllGropTeg = 1;
}

int GoodTags(int n) {
  int good = 0;
  for (int t = 0; t < n; ++t)
    good += ValTegBad(t) == 1 &&
            ValTegFloatC(t) == std::bit_cast<int32_t>(float(t) + 0.5f);
  return good;
}

}  // namespace bench
