// The library on a line paced at each baud rate it offers, with its own
// line settings and read timeouts: pings, an import and a batch of 20 Float
// tags must go through as they do on a real line at that speed.
#include <bit>
#include <string>

#include "poll_engine.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

constexpr uint8_t kStation = 7;
constexpr int kTags = 20;  // one full read batch

float ValueOf(int t) { return float(t) * 1.5f - 4.0f; }

zsim::StationDef Floats() {
  zsim::StationDef def{kStation, {}};
  for (int t = 0; t < kTags; ++t)
    def.tags.push_back({"Temp_" + std::to_string(t), zsim::Type::Float,
                        uint16_t(0x0100 + 4 * t),
                        std::bit_cast<uint32_t>(ValueOf(t))});
  return def;
}

class LineSpeedTest : public LineTest, public ::testing::WithParamInterface<int> {
 protected:
  LineSpeedTest() : LineTest({.baud = GetParam(), .turnaround_us = 1000}) {}
};

TEST_P(LineSpeedTest, PingImportAndFullReadBatch) {
  sim.AddStation(Floats());
  ASSERT_EQ(Ini_COM(1, GetParam()), 1) << "ErrorCode " << ErrorCode();

  EXPECT_EQ(OK_Noy_Kon(kStation), kStation) << "ErrorCode " << ErrorCode();
  EXPECT_EQ(OK_Noy_Kon(kStation + 1), 0) << "an absent station answered";

  ASSERT_NO_FATAL_FAILURE(ImportGroup(kStation));
  ASSERT_EQ(GetAllSizeTeg(), kTags);
  for (int t = 0; t < kTags; ++t) {
    unsigned char name[17];
    const int n = StringNameTeg(t, name);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), size_t(n)),
              "Temp_" + std::to_string(t));
    EXPECT_EQ(GetTegType(t), 3) << "tag " << t;
  }

  for (int t = 0; t < kTags; ++t) zentrik::AddReadEntry(t);
  zentrik::SendReadBatch();
  for (int t = 0; t < kTags; ++t) {
    EXPECT_EQ(ValTegBad(t), 1) << "tag " << t;
    EXPECT_EQ(ValTegFloatC(t), std::bit_cast<int32_t>(ValueOf(t))) << "tag " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Baud, LineSpeedTest,
                         ::testing::Values(9600, 19200, 38400, 57600, 115200),
                         [](const auto &info) { return std::to_string(info.param); });

}  // namespace
