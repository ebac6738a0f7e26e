// After a failed attempt the line is made quiet before the next request,
// so that the rest of a reply, or a reply that comes late, never reaches a
// later request.
#include <string>

#include "support.h"
#include "zentrik.h"

namespace {

std::string NameOf(int teg) {
  unsigned char buf[17];
  const int n = StringNameTeg(teg, buf);
  return std::string(reinterpret_cast<char *>(buf), size_t(n));
}

class QuietTest : public LineTest {};

// Every other request meets the fault, so each read of the import fails
// once and is asked again. A descriptor read waits 35 ms, a name read 47.
TEST_F(QuietTest, ImportAfterFailedAttemptsTakesOnlyTheStationsData) {
  struct {
    const char *what;
    zsim::Faults faults;
  } cases[] = {
      {"late, within the read", {.late_ms = 25}},
      {"late, after the read", {.late_ms = 55}},
      {"cut short", {.cut = 5}},
      {"noise longer than the read", {.noise = 60}},
      {"data checksum", {.bad_data_sum = true}},
      {"another station", {.other = 9}},
      {"five 0xFF", {.preamble = 5}},
  };
  Open();
  const zsim::StationDef like = FourTypes(0);
  int first = 0;
  auto met = [this] {
    uint64_t n = 0;
    for (const auto &[kind, count] : sim.FaultCounts()) n += count;
    return n;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    const uint8_t station = uint8_t(10 + i);
    sim.AddStation(FourTypes(station));
    ASSERT_EQ(Conf_Kon(station), 1) << c.what;
    sim.AddFault(station, {c.faults, {.every = 2}});
    const uint64_t before = met();
    EXPECT_EQ(New_Grop(station), 0) << c.what;
    EXPECT_GE(met() - before, 4u) << c.what;
    for (size_t t = 0; t < like.tags.size(); ++t) {
      EXPECT_EQ(NameOf(first + int(t)), like.tags[t].name) << c.what;
      EXPECT_EQ(GetTegType(first + int(t)), int(like.tags[t].type)) << c.what;
    }
    first = GetAllSizeTeg();
    // Nothing of the failed attempts is left on the line.
    sim.SetFaults(station, {});
    EXPECT_EQ(OK_Noy_Kon(station), station) << c.what;
  }
}

}  // namespace
