// A port whose device goes away: the simulator process unplugs its line
// (SIGUSR1) or is killed and started again on the same link, and the
// library notices, rests, reopens and polls on by itself.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "poll_engine.h"
#include "serial.h"
#include "sim_process.h"
#include "support.h"
#include "tags.h"
#include "zentrik/zentrik.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTags = 4;
constexpr int kLevel = 1;  // the Integer tag, which stays put unless written

bool AllGood() {
  for (int t = 0; t < kTags; ++t)
    if (ValTegBad(t) != 1) return false;
  return true;
}

bool AllBad() {
  for (int t = 0; t < kTags; ++t)
    if (ValTegBad(t) != 0) return false;
  return true;
}

// What the open port's descriptor leads to.
std::string PortPath() {
  const int32_t h = GetCOMIni();
  if (h == 0) return {};
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(h),
                                       ec);
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class LostTest : public ::testing::Test {
 protected:
  LostTest() {
    link_ = dir_.File("line");
    stations_ = dir_.File("plant.stations");
    std::ofstream(stations_) << "station 3\n"
                                "tag Pump_On bool  0x0100 1\n"
                                "tag Level   int   0x0102 1234\n"
                                "tag Runtime timer 0x0104 70000\n"
                                "tag Temp    float 0x0108 21.5\n";
    setenv("ZENTRIK_COM1", link_.c_str(), 1);
  }
  ~LostTest() override {
    zentrik::StopPollAndWait();
    sim_.reset();
  }

  void StartSim(int unplug_ms = 1500) {
    sim_ = std::make_unique<SimProcess>(link_, stations_, unplug_ms);
    ASSERT_FALSE(sim_->path().empty()) << "the simulator did not start";
  }
  // Opens COM1, imports station 3 and polls it until every value is good.
  void Poll(int32_t period) {
    ASSERT_EQ(Ini_COM(1, 115200), 1) << "ErrorCode " << ErrorCode();
    ASSERT_NO_FATAL_FAILURE(ImportGroup(3));
    SetTimeOut(period);
    ASSERT_EQ(StartThread(0), 1);
    ASSERT_TRUE(WaitUntil(AllGood));
  }
  // Unplugs the line and waits until the library has seen it go.
  void Unplug() {
    sim_->Signal(SIGUSR1);
    ASSERT_TRUE(WaitUntil([] { return GetCOMIni() == 0 && AllBad(); }, 5s));
  }
  // Kills the simulator. Its link is left dangling, to a pty number that
  // another test's simulator may take next, so it goes too.
  void KillSim() {
    sim_->Kill(SIGKILL);
    ASSERT_EQ(unlink(link_.c_str()), 0);
  }
  // Waits for the simulator's new line; the time it came back.
  Clock::time_point Replugged() {
    const std::string path = sim_->NextLine(10s);
    EXPECT_FALSE(path.empty()) << "no new line";
    return Clock::now();
  }

  TempDir dir_;
  std::string link_, stations_;
  std::unique_ptr<SimProcess> sim_;
};

TEST_F(LostTest, UnpluggedLineComesBackByItself) {
  ASSERT_NO_FATAL_FAILURE(StartSim());
  ASSERT_NO_FATAL_FAILURE(Poll(100));
  EXPECT_EQ(PortPath(), sim_->path());
  ASSERT_NO_FATAL_FAILURE(Unplug());
  // Lost, every exchange fails at once: the three attempts of a query do
  // not wait their 160 ms for replies.
  const auto t0 = Clock::now();
  EXPECT_EQ(Conf_Kon(3), 0);
  EXPECT_LT(Clock::now() - t0, 100ms);
  const auto back = Replugged();
  ASSERT_TRUE(WaitUntil([] { return GetCOMIni() != 0 && AllGood(); }, 2s))
      << "values not good within 2 s of the line's return";
  const auto took = Clock::now() - back;
  EXPECT_EQ(PortPath(), sim_->path()) << "the new line under a new handle";
  std::printf("values good %lld ms after the line came back\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                  took)
                  .count());
}

TEST_F(LostTest, WritesQueuedWhileLostReachTheRestartedSimulator) {
  ASSERT_NO_FATAL_FAILURE(StartSim());
  ASSERT_NO_FATAL_FAILURE(Poll(50));
  EXPECT_EQ(ValTegInteger(kLevel), 1234);
  ASSERT_NO_FATAL_FAILURE(KillSim());
  ASSERT_TRUE(WaitUntil([] { return GetCOMIni() == 0 && AllBad(); }, 5s));
  ASSERT_EQ(WriteInteger(kLevel, 4321), 1);
  std::this_thread::sleep_for(1500ms);  // more than one attempt to reopen
  EXPECT_EQ(zentrik::WriteReq[kLevel].load(), 1) << "still queued";
  EXPECT_EQ(GetWriteTeg(kLevel), 0);
  ASSERT_NO_FATAL_FAILURE(StartSim());
  const auto back = Clock::now();
  ASSERT_TRUE(WaitUntil([] { return GetWriteTeg(kLevel) == 1; }, 2s));
  ASSERT_TRUE(WaitUntil(
      [] { return AllGood() && ValTegInteger(kLevel) == 4321; }, 2s));
  EXPECT_LT(Clock::now() - back, 2s);
}

TEST_F(LostTest, NoSpinWithoutAPort) {
  ASSERT_NO_FATAL_FAILURE(StartSim());
  ASSERT_NO_FATAL_FAILURE(Poll(500));
  ASSERT_NO_FATAL_FAILURE(KillSim());
  ASSERT_TRUE(WaitUntil([] { return GetCOMIni() == 0; }, 5s));
  // A spinning thread would use a whole core; a resting one next to none.
  for (int32_t period : {500, 10, 0, -1, INT_MIN}) {
    SetTimeOut(period);
    const double share = CpuShare(1500ms);
    EXPECT_LT(share, 0.01) << "lost, period " << period;
    std::printf("lost, period %d: %.3f %% of a core\n", period, share * 100);
  }
  EXPECT_EQ(Exit_COM(), 1);
  for (int32_t period : {10, 0}) {
    SetTimeOut(period);
    EXPECT_LT(CpuShare(1500ms), 0.01) << "closed, period " << period;
  }
}

TEST_F(LostTest, ExitComEndsTheAttemptsAndIniComReopens) {
  ASSERT_NO_FATAL_FAILURE(StartSim());
  ASSERT_NO_FATAL_FAILURE(Poll(20));
  ASSERT_NO_FATAL_FAILURE(Unplug());
  const int32_t code = ErrorCode();
  EXPECT_EQ(Exit_COM(), 1) << "a lost port closes as an open one";
  EXPECT_EQ(ErrorCode(), code);
  Replugged();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(GetCOMIni(), 0) << "no attempts after Exit_COM";
  EXPECT_EQ(Exit_COM(), 0);
  EXPECT_EQ(ErrorCode(), 10);

  ASSERT_EQ(Ini_COM(1, 115200), 1);
  ASSERT_TRUE(WaitUntil(AllGood));
  ASSERT_NO_FATAL_FAILURE(Unplug());
  // While the line is away Ini_COM cannot open it, and the attempts go on.
  EXPECT_EQ(Ini_COM(1, 115200), 0);
  EXPECT_EQ(ErrorCode(), 2);
  Replugged();
  EXPECT_TRUE(WaitUntil([] { return AllGood(); }, 2s));

  // Without the poll thread nothing reopens it before Ini_COM does.
  StopThread();
  ASSERT_TRUE(WaitUntil([] { return zentrik::ThreadRun == 0; }));
  sim_->Signal(SIGUSR1);
  ASSERT_TRUE(WaitUntil([] { return OK_Noy_Kon(3) == 0 && GetCOMIni() == 0; },
                        5s));
  Replugged();
  EXPECT_EQ(Ini_COM(1, 115200), 1) << "reopens rather than answers 4";
  EXPECT_EQ(PortPath(), sim_->path());
}

TEST_F(LostTest, AClientQueryReopensWithoutThePollThread) {
  ASSERT_NO_FATAL_FAILURE(StartSim());
  ASSERT_EQ(Ini_COM(1, 115200), 1);
  ASSERT_EQ(OK_Noy_Kon(3), 3);
  sim_->Signal(SIGUSR1);
  ASSERT_TRUE(WaitUntil([] { return OK_Noy_Kon(3) == 0 && GetCOMIni() == 0; },
                        5s));
  Replugged();
  std::this_thread::sleep_for(1100ms);  // the next attempt is due
  EXPECT_EQ(OK_Noy_Kon(3), 3);
  EXPECT_EQ(PortPath(), sim_->path());
}

TEST_F(LostTest, NoDescriptorLeakOverAHundredUnplugs) {
  zentrik::RetryMs = 10;
  ASSERT_NO_FATAL_FAILURE(StartSim(20));
  ASSERT_NO_FATAL_FAILURE(Poll(0));
  const size_t before = OpenDescriptors();
  for (int cycle = 0; cycle < 100; ++cycle) {
    sim_->Signal(SIGUSR1);
    const std::string path = sim_->NextLine(10s);
    ASSERT_FALSE(path.empty()) << cycle;
    ASSERT_TRUE(WaitUntil([&] { return PortPath() == path && AllGood(); }, 5s))
        << cycle;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// The port is tried again on its own schedule, not the poll cycle's: at a
// long period the loss is seen within the rest, and the values are good
// again soon after the line's return, after a long outage or a short one.
TEST_F(LostTest, BackWithinASecondOfTheLinesReturnAtAnyPeriod) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const struct {
    int32_t period;
    int unplug_ms;
  } cases[] = {{500, 1500}, {2000, 1500}, {60000, 1500}, {500, 50},
               {60000, 50}};
  bool imported = false;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.period << ", unplugged "
                                    << c.unplug_ms << " ms");
    ASSERT_NO_FATAL_FAILURE(StartSim(c.unplug_ms));
    if (!imported) {
      ASSERT_NO_FATAL_FAILURE(Poll(c.period));
      imported = true;
    } else {
      ASSERT_EQ(Ini_COM(1, 115200), 1);
      SetTimeOut(c.period);
      ASSERT_EQ(StartThread(0), 1);
      ASSERT_TRUE(WaitUntil(AllGood));
    }
    // Half-way through a rest, where the old thread waited for its cycle.
    std::this_thread::sleep_for(milliseconds(std::min(c.period / 2, 700)));
    sim_->Signal(SIGUSR1);
    const auto unplugged = Clock::now();
    if (c.unplug_ms > 1000) {
      EXPECT_TRUE(WaitUntil([] { return GetCOMIni() == 0 && AllBad(); }, 1s))
          << "the loss is seen within the rest";
    }
    const auto back = Replugged();
    ASSERT_TRUE(WaitUntil(
        [&] { return PortPath() == sim_->path() && AllGood(); }, 5s));
    const auto took = duration_cast<milliseconds>(Clock::now() - back);
    EXPECT_LT(took, 1200ms);
    std::printf("period %d, unplugged %d ms: good %lld ms after the return "
                "(%lld ms after the unplug)\n",
                c.period, c.unplug_ms, (long long)took.count(),
                (long long)duration_cast<milliseconds>(Clock::now() - unplugged)
                    .count());
    StopThread();
    ASSERT_TRUE(WaitUntil([] { return zentrik::ThreadRun == 0; }));
    ASSERT_EQ(Exit_COM(), 1);
    sim_.reset();
    unlink(link_.c_str());
  }
}

}  // namespace
