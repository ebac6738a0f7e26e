// The gateway's port goes away and comes back while the gateway runs: the
// simulator process unplugs its line (SIGUSR1) or is killed and started
// again on the same link. Stations go offline with their values marked not
// good once, then online with good values, with no restart of the gateway.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <filesystem>
#include <thread>

#include "mqtt_support.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

const char* const kStations =
    "station 3\n"
    "tag Run   bool  0x0100 1\n"
    "tag Level int   0x0102 1234\n"
    "tag Hours timer 0x0104 70000\n"
    "tag Temp  float 0x0108 21.5\n"
    "station 5\n"
    "tag Level float 0x0100 1.5\n";

const std::vector<std::string> kTags = {"zentrik/3/Run", "zentrik/3/Level", "zentrik/3/Hours",
                                        "zentrik/3/Temp", "zentrik/5/Level"};

std::string WithoutTime(const std::string& payload) {
  return payload.substr(0, payload.find(",\"time\":"));
}

class MqttLostTest : public ::testing::Test {
 protected:
  MqttLostTest() : link(dir.File("line")), stations(dir.File("plant.stations")) {
    std::ofstream(stations) << kStations;
    // The project, from an in-process simulator of the same stations.
    zsim::Simulator maker({.baud = 0, .turnaround_us = 2000});
    for (const zsim::StationDef& d : zsim::LoadStations(stations)) maker.AddStation(d);
    maker.Start();
    MakeProject(maker, {3, 5}, dir.path());
  }

  void StartSim() {
    sim = std::make_unique<SimProcess>(link, stations, 2000);
    ASSERT_FALSE(sim->path().empty()) << "the simulator did not start";
  }

  // Every station online and every tag good; the payloads without time.
  std::map<std::string, std::string> AllUp(Subscriber& s) {
    std::map<std::string, std::string> values;
    EXPECT_EQ(s.WaitFor("zentrik/3/status", Has("online")).payload, "online");
    EXPECT_EQ(s.WaitFor("zentrik/5/status", Has("online")).payload, "online");
    for (const std::string& t : kTags)
      values[t] = WithoutTime(s.WaitFor(t, Has("\"good\":true")).payload);
    return values;
  }

  // The port goes (by `unplug`), every station goes offline and every tag
  // is published not good exactly once, then all comes back as it was.
  void LoseAndRegain(const std::function<void()>& unplug, const std::function<void()>& replug) {
    ASSERT_NO_FATAL_FAILURE(StartSim());
    GatewayProcess gw(GatewayArgs(link, dir.path(), broker.port()));
    Subscriber s(broker.port());
    s.Subscribe("zentrik/#");
    const auto before = AllUp(s);
    ASSERT_FALSE(HasFailure()) << gw.Stderr();

    s.Clear();
    unplug();
    EXPECT_FALSE(s.WaitFor("zentrik/3/status", Has("offline")).topic.empty()) << gw.Stderr();
    EXPECT_FALSE(s.WaitFor("zentrik/5/status", Has("offline")).topic.empty());
    for (const std::string& t : kTags)
      EXPECT_FALSE(s.WaitFor(t, Has("{\"value\":null,\"good\":false,")).topic.empty()) << t;
    replug();
    const auto after = AllUp(s);
    EXPECT_EQ(after, before);

    // Down once, up once: nothing repeated while the port was away.
    for (const std::string& t : kTags) {
      const std::vector<Message> got = s.On(t);
      ASSERT_EQ(got.size(), 2u) << t;
      EXPECT_NE(got[0].payload.find("\"good\":false"), std::string::npos) << t;
      EXPECT_NE(got[1].payload.find("\"good\":true"), std::string::npos) << t;
    }
    for (const char* station : {"zentrik/3/status", "zentrik/5/status"}) {
      const std::vector<Message> got = s.On(station);
      ASSERT_EQ(got.size(), 2u) << station;
      EXPECT_EQ(got[0].payload, "offline");
      EXPECT_EQ(got[1].payload, "online");
    }
    EXPECT_TRUE(s.On("zentrik/status").empty()) << "the broker link is not affected";
    EXPECT_EQ(gw.Stop(), 0) << gw.Stderr();
  }

  TempDir dir;
  const std::string link, stations;
  Broker broker;
  std::unique_ptr<SimProcess> sim;
};

TEST_F(MqttLostTest, UnpluggedLineComesBack) {
  LoseAndRegain([&] { sim->Signal(SIGUSR1); },
                [&] { ASSERT_FALSE(sim->NextLine(10s).empty()) << "no new line"; });
}

TEST_F(MqttLostTest, SimulatorKilledAndStartedAgainOnTheSameLink) {
  LoseAndRegain(
      [&] {
        sim->Kill(SIGKILL);
        // Its link is left dangling, to a pty number another process may take.
        ASSERT_EQ(unlink(link.c_str()), 0);
      },
      [&] { StartSim(); });
}

// Processor time of a process's threads, from /proc, in seconds.
double CpuSeconds(pid_t pid) {
  double sum = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    in >> ns;
    sum += double(ns) / 1e9;
  }
  return sum;
}

// Polling as fast as it can, the gateway rests while the port is lost.
TEST_F(MqttLostTest, BackToBackGatewayRestsWhileThePortIsLost) {
  ASSERT_NO_FATAL_FAILURE(StartSim());
  GatewayProcess gw(GatewayArgs(link, dir.path(), broker.port(), {"--interval", "0"}));
  Subscriber s(broker.port());
  s.Subscribe("zentrik/#");
  AllUp(s);
  ASSERT_FALSE(HasFailure()) << gw.Stderr();
  sim->Kill(SIGKILL);
  ASSERT_EQ(unlink(link.c_str()), 0);
  EXPECT_FALSE(s.WaitFor("zentrik/5/status", Has("offline")).topic.empty()) << gw.Stderr();
  std::this_thread::sleep_for(500ms);
  const double before = CpuSeconds(gw.pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(5s);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
  const double share = (CpuSeconds(gw.pid()) - before) / wall.count();
  std::printf("gateway at --interval 0, port lost: %.2f %% of a core\n", share * 100);
  EXPECT_LT(share, 0.005);
  EXPECT_EQ(gw.Stop(), 0) << gw.Stderr();
}

}  // namespace
