// How a read waits for a reply's bytes: it sleeps through the part of a
// reply still on the wire instead of waking for its bytes, and still ends
// on the bytes and at the times the port's timeouts say.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "poll_engine.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

namespace plat = zentrik::plat;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A pty whose far end the test writes itself, opened as COM1 by the
// library's serial layer at `baud` with the line's timeouts.
class RawLine {
 public:
  explicit RawLine(int baud) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    setenv("ZENTRIK_COM1", ptsname(master_), 1);
    h_ = plat::kSerial.open(1);
    EXPECT_NE(h_, 0);
    EXPECT_TRUE(plat::kSerial.get_line(h_));
    EXPECT_TRUE(plat::kSerial.build_line(baud));
    EXPECT_TRUE(plat::kSerial.set_line(h_));
    EXPECT_TRUE(plat::kSerial.set_timeouts(h_, &plat::kLineTimeouts));
  }
  ~RawLine() {
    plat::kSerial.close(h_);
    close(master_);
  }
  int32_t Read(uint8_t* buf, int32_t n) {
    return plat::kSerial.read(h_, buf, n);
  }
  void Send(int count) {
    const std::vector<uint8_t> bytes(size_t(count), 0x55);
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(count));
  }

 private:
  int master_ = -1;
  int32_t h_ = 0;
};

// Each case sends its reply in parts, each part at once after the pause
// before it, and reads 92 bytes (a reply of 20 Floats).
TEST(ReadWait, EndsOnTheBytesAndTimesOfTheTimeouts) {
  constexpr int kAsked = 92;
  struct Part {
    int pause_ms;
    int bytes;
  };
  struct Case {
    const char* what;
    int baud;
    std::vector<Part> parts;
    int got;       // what the read returns, as a Windows port's would
    int least_ms;  // the read lasts at least this long
    int most_ms;   // and ends within this (before the load slack)
  };
  // The total time-out is 92 ms + 15 ms. A part that comes within 10 ms of
  // the one before belongs to the reply, one that comes later does not,
  // however long the library slept meanwhile.
  const Case cases[] = {
      {"whole reply", 9600, {{0, 92}}, 92, 0, 20},
      {"stops short: silence ends it", 9600, {{0, 40}}, 40, 10, 107},
      {"stops short at 115200", 115200, {{0, 40}}, 40, 10, 20},
      {"a pause under the interval", 9600, {{0, 40}, {5, 52}}, 92, 5, 60},
      {"the same at 115200", 115200, {{0, 40}, {5, 52}}, 92, 5, 20},
      {"the rest after the interval", 115200, {{0, 40}, {30, 52}}, 40, 10, 29},
      {"nothing comes", 9600, {}, 0, 107, 107},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawLine line(c.baud);
    std::thread far([&] {
      for (const Part& p : c.parts) {
        std::this_thread::sleep_for(milliseconds(p.pause_ms));
        line.Send(p.bytes);
      }
    });
    uint8_t buf[kAsked];
    const auto start = Clock::now();
    EXPECT_EQ(line.Read(buf, kAsked), c.got);
    const auto took = Clock::now() - start;
    far.join();
    EXPECT_GE(took, milliseconds(c.least_ms));
    // Loose: a loaded machine may wake any sleeper late.
    EXPECT_LT(took, milliseconds(c.most_ms + 100));
  }
}

// A reply at 9600 baud is 96 ms on the wire; waking for its bytes, or
// every 10 ms, costs the poll thread more than the transaction itself.
class SlowLineTest : public LineTest {
 protected:
  SlowLineTest() : LineTest({.baud = 9600, .turnaround_us = 1000}) {}
};

TEST_F(SlowLineTest, ReadBatchSleepsThroughTheReply) {
  zsim::StationDef def{3, {}};
  for (int t = 0; t < zentrik::kBatchMax; ++t)
    def.tags.push_back({"F" + std::to_string(t), zsim::Type::Float,
                        uint16_t(0x100 + 4 * t),
                        std::bit_cast<uint32_t>(t + 0.25f)});
  sim.AddStation(def);
  ASSERT_EQ(Ini_COM(1, 9600), 1);
  ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
  auto switches = [] {
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
  };
  for (int round = 0; round < 3; ++round) {
    const long before = switches();
    for (int t = 0; t < zentrik::kBatchMax; ++t) zentrik::AddReadEntry(t);
    zentrik::SendReadBatch();
    const long waits = switches() - before;
    for (int t = 0; t < zentrik::kBatchMax; ++t)
      ASSERT_EQ(ValTegBad(t), 1) << "tag " << t;
    // The first bytes, the sleep through the rest, the last bytes; a wait
    // or two more when the simulator is late on a loaded machine. Waking
    // every 10 ms would take ten.
    EXPECT_LE(waits, 6) << "round " << round;
  }
}

}  // namespace
