/*
 * Gives the tests a simulated line to talk over and builds by hand the byte frames they compare
 * against or feed in. A LineTest publishes the simulator's pty in the environment before Open
 * calls Ini_COM, and ThreeTagTest then imports its group through that port. Reply and RequestFrame
 * compute their own sums, so expected bytes do not come from the library under test. The remaining
 * helpers act on process-wide state: the library's tables and port, the current directory and the
 * CPU clock.
 */
#include "support.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform.h"
#include "poll_engine.h"
#include "project.h"
#include "serial.h"
#include "zentrik/zentrik.h"

LineTest::LineTest(zsim::Options opt) : sim(opt) {
  setenv("ZENTRIK_COM1", sim.SlavePath().c_str(), 1);
  sim.Start();
}

void LineTest::Open() {
  ASSERT_EQ(Ini_COM(1, 115200), 1) << "ErrorCode " << ErrorCode();
}

std::vector<Bytes> LineTest::Requests() const {
  std::vector<Bytes> out;
  for (const auto &e : sim.Log()) out.push_back(e.request);
  return out;
}

void ThreeTagTest::SetUp() {
  sim.AddStation({kStation,
                  {{"Flag", zsim::Type::Boolean, 16, 0xA5},
                   {"Count", zsim::Type::Integer, 32, 0x1234},
                   {"Clock", zsim::Type::Timer, 48, 0x89ABCDEF}}});
  // A failed ASSERT inside a helper only returns from that helper, so each call is wrapped to end
  // SetUp as well. The port must be open before its timeouts can be set, and they are set before
  // the import so that it already waits longer.
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(PatientReads());
  ASSERT_NO_FATAL_FAILURE(ImportGroup(kStation));
}

void ThreeTagTest::ReadThree() {
  for (int t = 0; t < 3; ++t) zentrik::AddReadEntry(t);
  zentrik::SendReadBatch();
}

// The header sum skips the preamble and the 0x99, and the data sum carries on from it instead of
// starting at zero. Code 8, station 5 and data A5 give 08+00+05+01+00 = 0E, then 0E+A5 = B3.
// Without data the frame ends at the header sum.
Bytes Reply(uint8_t code, uint8_t station, const Bytes &data, int preamble) {
  Bytes f(size_t(preamble), 0xFF);
  f.push_back(0x99);
  const Bytes head = {code, 0, station, uint8_t(data.size()),
                      uint8_t(data.size() >> 8)};
  uint8_t hs = 0;
  for (uint8_t b : head) hs = uint8_t(hs + b);
  f.insert(f.end(), head.begin(), head.end());
  f.push_back(hs);
  if (!data.empty()) {
    uint8_t ds = hs;
    for (uint8_t b : data) ds = uint8_t(ds + b);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(ds);
  }
  return f;
}

// Both numbers go in low byte first: a table of 0x1000 puts 00 at offset 10 and 10 at offset 11.
Bytes ConfigData(uint16_t tags, uint16_t table) {
  Bytes d(27, 0);
  d[4] = uint8_t(tags);
  d[5] = uint8_t(tags >> 8);
  d[10] = uint8_t(table);
  d[11] = uint8_t(table >> 8);
  return d;
}

std::string Hex(const Bytes &b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

Bytes FromHex(const std::string &s) {
  Bytes b;
  // Steps over two digits and one separator, the form Hex writes; "A5 34" is read at 0 and 3.
  for (size_t i = 0; i + 1 < s.size() + 1; i += 3)
    b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/zentrik-test-XXXXXX";
  path_ = mkdtemp(tmpl);
  old_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // Leaves the directory before deleting it.
  std::filesystem::current_path(old_);
  std::filesystem::remove_all(path_);
}

// Values are raw bits; 0x41AC0000 is the float 21.5.
zsim::StationDef FourTypes(uint8_t addr) {
  return {addr,
          {{"Pump_On", zsim::Type::Boolean, 0x0100, 1},
           {"Level", zsim::Type::Integer, 0x0102, 1234},
           {"Runtime", zsim::Type::Timer, 0x0104, 70000},
           {"Temperature_Tank", zsim::Type::Float, 0x0108, 0x41AC0000}}};
}

bool WaitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Asks once more after the deadline, so a condition met during the last sleep still counts.
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Bytes RequestFrame(uint8_t cmd, uint8_t station, const Bytes &data) {
  Bytes f = {0xFF, 0xFF, 0xFF, 0xFF, 0x99, cmd, station, 0x80,
             uint8_t(data.size()), uint8_t(data.size() >> 8)};
  uint8_t hs = 0;
  // Starts at the command, past four FF and the 99.
  for (size_t i = 5; i < f.size(); ++i) hs = uint8_t(hs + f[i]);
  f.push_back(hs);
  if (data.empty()) return f;
  uint8_t ds = hs;
  for (uint8_t b : data) ds = uint8_t(ds + b);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(ds);
  return f;
}

void ImportGroup(uint8_t station) {
  ASSERT_EQ(Conf_Kon(station), 1) << "station " << int(station);
  ASSERT_EQ(New_Grop(station), 0) << "station " << int(station);
}

void PatientReads() {
  namespace plat = zentrik::plat;
  plat::Timeouts t = plat::kLineTimeouts;
  t.read_constant = 1000;
  ASSERT_TRUE(plat::serial->set_timeouts(zentrik::hCom, &t));
}

Bytes Snapshot() {
  Bytes b(zentrik::kImageSize);
  zentrik::EncodeImage(b.data());
  return b;
}

// Counts CPU time of all threads, so the result can exceed 1. Dividing by measured time keeps an
// overlong sleep from skewing it.
double CpuShare(std::chrono::milliseconds span) {
  const auto cpu = [] {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  };
  const double before = cpu();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
  return (cpu() - before) / wall.count();
}
