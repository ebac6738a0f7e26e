// Shared test fixtures: a simulator on a pty mapped to COM1, hand-built
// reply frames, and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/simulator.h"

using Bytes = std::vector<uint8_t>;

// A simulator whose pty is COM1. The turnaround leaves the library time to
// purge its receive queue before the reply arrives, as on a real line.
class LineTest : public ::testing::Test {
 protected:
  explicit LineTest(zsim::Options opt = {.baud = 0, .turnaround_us = 2000});
  // Opens COM1 at 115200 and checks it worked.
  void Open();
  // Requests the simulator saw since the last ClearLog.
  std::vector<Bytes> Requests() const;

  zsim::Simulator sim;
};

// Tags 0, 1 and 2 of sizes 1, 2 and 4 on one station, its group imported
// over COM1 with patient reads; a read of all three expects a reply of 19
// bytes.
class ThreeTagTest : public LineTest {
 protected:
  static constexpr uint8_t kStation = 5;
  // The values of tags 0, 1 and 2 as the station sends them.
  static inline const Bytes kValues = {0xA5, 0x34, 0x12, 0xEF,
                                       0xCD, 0xAB, 0x89};

  void SetUp() override;
  // Reads the three tags in one batch.
  static void ReadThree();
};

// A reply frame as a station sends it: code, station in H2, data.
Bytes Reply(uint8_t code, uint8_t station, const Bytes &data = {},
            int preamble = 4);
// The 27 data bytes of a configuration reply.
Bytes ConfigData(uint16_t tags, uint16_t table);
std::string Hex(const Bytes &b);
Bytes FromHex(const std::string &s);

// A fresh temporary directory that is the current directory while it lives.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
};

// Four tags, one of each type, with a 16-byte name among them.
zsim::StationDef FourTypes(uint8_t addr);

// The current port settings and tables as the project file would hold them.
Bytes Snapshot();
// Share of one core the process used over `span`, the caller asleep.
double CpuShare(std::chrono::milliseconds span);
// Polls `done` every millisecond until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
// A request frame as the library sends it: command, station in H1, data.
Bytes RequestFrame(uint8_t cmd, uint8_t station, const Bytes &data = {});
// Conf_Kon and New_Grop of a simulated station; both must succeed.
void ImportGroup(uint8_t station);
// Lengthens the total read timeout of the open port to a second, so that a
// reply delayed on a loaded machine is not taken for a missing one.
void PatientReads();
