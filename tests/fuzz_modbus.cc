// libFuzzer target: any frame into the Modbus request handler. The first
// byte picks the word order and --read-only, the rest is the frame. What
// the handler decides must hold whatever came: only whole, valid, polled
// tags are written, only live values are read, and every exception is one
// the gateway answers.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "handler.h"

namespace {

using namespace ztool::modbus;

// Unit 3: one tag of each type, one of them not polled; unit 5 as many
// tags as a table holds.
Map MakeMap() {
  std::vector<MapTag> three = {{0, 0, true, "Run"},  {1, 1, true, "Level"}, {2, 2, true, "Hours"},
                               {3, 3, true, "Temp"}, {4, 1, false, "Off"},  {5, 0, true, "Valve"}};
  std::vector<MapTag> five;
  for (int i = 0; i < kTableTags; ++i) five.push_back({i, i % 4, i % 7 != 0, "T"});
  return Map({{3, three}, {5, five}});
}

// A value of each kind, NaN and infinity among the Floats; every fifth tag
// not live.
class Values final : public TagSource {
 public:
  Reading Read(int teg) const override {
    static const uint32_t kBits[] = {0, 1, 0xFFFF, 0x8000, 0x7FC00000, 0x7F800000, 0xDEADBEEF};
    return {teg % 5 != 4, kBits[teg % 7]};
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckWrite(const Map &map, uint8_t unit, const TagWrite &w) {
  const Unit *u = map.Find(unit);
  Check(u != nullptr);
  const MapTag *tag = nullptr;
  for (const MapTag &t : u->tags)
    if (t.teg == w.teg) tag = &t;
  Check(tag != nullptr && tag->polled && tag->type == w.value.type);
  switch (w.value.type) {
    case 0:
      Check(w.value.integer == 0 || w.value.integer == 1);
      break;
    case 1:
      Check(w.value.integer >= INT16_MIN && w.value.integer <= INT16_MAX);
      break;
    case 3:
      Check(std::isfinite(w.value.real));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const Map map = MakeMap();
  static const Values values;
  static modbus_mapping_t *table = NewTable();
  if (size < 1 || size > MODBUS_TCP_MAX_ADU_LENGTH + 1) return 0;
  const HandlerOptions o{data[0] & 1 ? WordOrder::kLowFirst : WordOrder::kHighFirst,
                         (data[0] & 2) != 0};
  const uint8_t *req = data + 1;
  const int len = int(size - 1);
  const Decision d = Decide(map, values, o, req, len, table);
  switch (d.kind) {
    case Decision::kClose:
      Check(d.writes.empty());
      break;
    case Decision::kException: {
      Check(d.writes.empty());
      const uint8_t e = d.exception;
      Check(e == 1 || e == 2 || e == 3 || e == 0x0A || e == 0x0B);
      break;
    }
    case Decision::kReply: {
      Check(len >= 12);
      const uint8_t f = req[7];
      const bool write = f == 5 || f == 6 || f == 15 || f == 16;
      Check(write ? !o.read_only && !d.writes.empty() : (f >= 1 && f <= 4 && d.writes.empty()));
      for (const TagWrite &w : d.writes) CheckWrite(map, req[6], w);
      if (!write) {
        // Every register or bit read is of a live tag.
        const int addr = req[8] << 8 | req[9], count = req[10] << 8 | req[11];
        for (int a = addr; a < addr + count; ++a) {
          const int position = f <= 2 ? a : a / 2;
          Check(values.Read(map.Find(req[6])->tags[size_t(position)].teg).live);
        }
      }
      break;
    }
  }
  return 0;
}
