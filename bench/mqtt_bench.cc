#include "mqtt_bench.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "line_floor.h"
#include "mqtt_floor.h"
#include "poll_bench.h"
#include "proc_stat.h"
#include "sim/simulator.h"
#include "table.h"
#include "../tests/broker_process.h"
#include "../tests/temp_dir.h"
#include "../tests/tool_run.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBaud = 115200;
constexpr uint8_t kStation = 1;
constexpr uint16_t kFirstAddr = 0x100;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A subscriber served on the calling thread, so the benchmark process keeps
// no thread of its own.
class Subscriber {
 public:
  struct Got {
    Clock::time_point at;
    std::string topic, payload;
  };
  explicit Subscriber(int port) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Subscriber*>(self)->got_.push_back(
          {Clock::now(), m->topic,
           std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen))});
    });
    auto end = Clock::now() + 10s;
    while (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
      if (Clock::now() > end) throw std::runtime_error("mosquitto did not come up");
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Subscriber() { mosquitto_destroy(mosq_); }
  void Subscribe(const std::string& pattern) {
    mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 0);
  }
  // Serves the link for `d`.
  void Serve(Clock::duration d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) mosquitto_loop(mosq_, 1, 1);
  }
  // Serves until a message on the topic holds `part`; its arrival time.
  Clock::time_point Await(const std::string& topic, const std::string& part,
                          Clock::duration limit = 5s) {
    const auto end = Clock::now() + limit;
    for (size_t seen = 0;;) {
      for (; seen < got_.size(); ++seen)
        if (got_[seen].topic == topic && got_[seen].payload.find(part) != std::string::npos)
          return got_[seen].at;
      if (Clock::now() > end) throw std::runtime_error("no message on " + topic + " with " + part);
      mosquitto_loop(mosq_, 1, 1);
    }
  }
  std::vector<Got>& got() { return got_; }

 private:
  mosquitto* mosq_;
  std::vector<Got> got_;
};

// The line's stations, a project of them made by `zentrik import`, a broker
// and the gateway on them.
struct Rig {
  Rig(const zsim::StationDef& station, const std::vector<std::string>& gateway_options)
      : sim({.baud = kBaud, .turnaround_us = kTurnaroundUs}) {
    sim.AddStation(station);
    sim.Start();
    broker.Spawn();
    const std::vector<std::string> line = {"--device", sim.SlavePath(), "--baud",
                                           std::to_string(kBaud), "--project", dir.path()};
    std::vector<std::string> import = line;
    import.insert(import.end(), {"import", std::to_string(kStation)});
    const ToolRun imported = RunProgram(ZENTRIK_TOOL, import, dir.path());
    if (imported.status != 0) throw std::runtime_error("zentrik import failed: " + imported.err);
    subscriber = std::make_unique<Subscriber>(broker.port());
    subscriber->Subscribe("zentrik/#");
    std::vector<std::string> argv = {ZENTRIK_TOOL};
    argv.insert(argv.end(), line.begin(), line.end());
    argv.insert(argv.end(), {"mqtt", "--broker", "127.0.0.1:" + std::to_string(broker.port())});
    argv.insert(argv.end(), gateway_options.begin(), gateway_options.end());
    gateway = std::make_unique<Process>(argv, dir.File("gateway.err"));
    subscriber->Await("zentrik/1/status", "online", 20s);
  }

  zsim::Simulator sim;
  TempDir dir;
  BrokerProcess broker;
  std::unique_ptr<Subscriber> subscriber;
  std::unique_ptr<Process> gateway;
};

zsim::StationDef Floats(int n) {
  zsim::StationDef def{kStation, {}};
  for (int i = 0; i < n; ++i)
    def.tags.push_back({"T" + std::to_string(i), zsim::Type::Float, uint16_t(kFirstAddr + 4 * i),
                        std::bit_cast<uint32_t>(float(i) + 0.5f)});
  return def;
}

// Timers that count milliseconds: every read brings a new value.
zsim::StationDef Counters(int n) {
  zsim::StationDef def{kStation, {}};
  for (int i = 0; i < n; ++i)
    def.tags.push_back({"C" + std::to_string(i), zsim::Type::Timer, uint16_t(kFirstAddr + 4 * i),
                        uint32_t(i), zsim::Change::Count});
  return def;
}

// A read request (size, address) that starts at the first tag: one a cycle.
bool FirstRead(const zsim::Exchange& e) {
  return e.request.size() > 13 && e.request[5] == 0xC1 && e.request[12] == (kFirstAddr & 0xFF) &&
         e.request[13] == (kFirstAddr >> 8);
}

int FirstReads(const zsim::Simulator& sim) {
  int n = 0;
  for (const zsim::Exchange& e : sim.Log()) n += FirstRead(e);
  return n;
}

// The exchanges of one whole cycle of the log.
std::vector<FloorExchange> OneCycle(const zsim::Simulator& sim) {
  std::vector<FloorExchange> cycle;
  bool in = false;
  for (const zsim::Exchange& e : sim.Log()) {
    if (FirstRead(e) && in) return cycle;
    in = in || FirstRead(e);
    if (in) cycle.push_back({e.request, e.reply.size()});
  }
  throw std::runtime_error("no whole cycle in the log");
}

void LatencyRow(int interval_ms) {
  constexpr int kTags = 20, kSamples = 40;
  Rig rig(Floats(kTags), {"--interval", std::to_string(interval_ms)});
  Subscriber& s = *rig.subscriber;
  s.Await("zentrik/1/T0", "\"value\":0.5,");
  // Changes come at random points of the cycle.
  std::mt19937 random(1);
  std::uniform_int_distribution<int> phase(0, std::max(interval_ms, 20));
  std::vector<double> ms;
  rig.sim.ClearLog();
  const auto start = Clock::now();
  for (int i = 1; i <= kSamples; ++i) {
    s.Serve(std::chrono::milliseconds(phase(random)));
    const float v = 1000.0f + float(i);
    const auto t0 = Clock::now();
    rig.sim.Poke(kStation, kFirstAddr, 4, std::bit_cast<uint32_t>(v));
    const std::string part = "\"value\":" + std::to_string(int(v)) + ",";
    ms.push_back(Ms(s.Await("zentrik/1/T0", part) - t0));
  }
  // The cycle as it ran: the period, or the work when that takes longer.
  const double cycle = Ms(Clock::now() - start) / FirstReads(rig.sim);
  const double median = Percentile(ms, 50), bound = cycle + 10;
  PrintRow({"mqtt change to message",
            Fmt("%d Float @115200, period %d ms", kTags, interval_ms),
            Fmt("%.1f ms median, %.1f p90, %.1f max of %d", median, Percentile(ms, 90),
                Percentile(ms, 100), kSamples),
            Fmt("<= %.1f ms (cycle %.1f + 10)", bound, cycle),
            Fmt("%.3fx %s", median / bound, median <= bound ? "ok" : "OVER")});
}

// The gateway with `tags` Timers that change at every read, and beside it
// in the same run the floors: a minimal libmosquitto publisher sending as
// many messages as often to the same broker, and a minimal master sending
// the gateway's line requests back to back to a simulator of its own.
void LoadRow(int interval_ms, int tags, bool batch) {
  constexpr auto kWarmUp = 2s, kWindow = 10s;
  std::vector<std::string> options = {"--interval", std::to_string(interval_ms)};
  if (batch) options.push_back("--batch");
  const zsim::StationDef station = Counters(tags);
  Rig rig(station, options);
  Subscriber& s = *rig.subscriber;
  s.Subscribe("floor/#");
  rig.sim.ClearLog();
  s.Serve(kWarmUp);
  const int warm_cycles = std::max(FirstReads(rig.sim), 1);
  const auto every = std::chrono::duration_cast<std::chrono::microseconds>(kWarmUp) / warm_cycles;
  const int per_burst = batch ? 1 : tags;
  Child floor = FloorPublisher(rig.broker.port(), per_burst, every);
  // Back to back the gateway's poll thread has the line to itself; with a
  // period the line floor would be mostly asleep and is left out.
  std::optional<Child> line_sim, line_floor;
  if (interval_ms == 0) {
    line_sim.emplace(SimChild({.baud = kBaud, .turnaround_us = kTurnaroundUs}, station));
    line_floor.emplace(LineFloor(line_sim->Line(), OneCycle(rig.sim), kBaud, kTurnaroundUs));
  }
  s.Serve(500ms);
  s.got().clear();
  rig.sim.ClearLog();
  const pid_t pid = rig.gateway->pid();
  // The process and its main thread, which runs the gateway; the rest is
  // the library's poll thread.
  const std::string whole = std::to_string(pid), main = whole + "/task/" + whole;
  const std::string floor_pid = std::to_string(floor.pid());
  const std::string line_pid = line_floor ? std::to_string(line_floor->pid()) : "";
  const double cpu0 = CpuSeconds(whole), main0 = CpuSeconds(main), floor0 = CpuSeconds(floor_pid);
  const double line0 = line_floor ? CpuSeconds(line_pid) : 0;
  const auto t0 = Clock::now();
  s.Serve(kWindow);
  const double seconds = Ms(Clock::now() - t0) / 1000;
  const double cpu = (CpuSeconds(whole) - cpu0) / seconds * 100;
  const double main_cpu = (CpuSeconds(main) - main0) / seconds * 100;
  const double floor_cpu = (CpuSeconds(floor_pid) - floor0) / seconds * 100;
  const double line_cpu = line_floor ? (CpuSeconds(line_pid) - line0) / seconds * 100 : 0;
  const long rss_kb = StatusKb(pid, "VmHWM");
  const int cycles = FirstReads(rig.sim);
  std::map<std::string, int> per_topic;
  int floor_msgs = 0;
  for (const auto& g : s.got()) {
    if (g.topic.starts_with("zentrik/1/C") || (batch && g.topic == "zentrik/1")) ++per_topic[g.topic];
    floor_msgs += g.topic.starts_with("floor/");
  }
  const size_t topics = batch ? 1 : size_t(tags);
  int fewest = per_topic.size() == topics ? 1 << 30 : 0, total = 0;
  for (const auto& [topic, n] : per_topic) {
    fewest = std::min(fewest, n);
    total += n;
  }
  // A cycle cut by the window's ends may be missing once.
  const bool all = cycles > 0 && fewest >= cycles - 1;
  const double ratio = main_cpu / std::max(floor_cpu, 0.01);
  const bool ok = all && cpu < 2 && rss_kb < 20 * 1024 && (batch || ratio <= 1.5);
  const std::string period = interval_ms == 0 ? "back to back" : Fmt("period %d ms", interval_ms);
  const std::string floors =
      line_floor ? Fmt(", line floor %.2f %%, whole %.2fx both floors", line_cpu,
                       cpu / std::max(floor_cpu + line_cpu, 0.01))
                 : "";
  PrintRow({batch ? "mqtt --batch changing tags" : Fmt("mqtt %d changing tags", tags),
            Fmt("%d Timer @115200, %s", tags, period.c_str()),
            Fmt("%d msgs/%d cycles, CPU %.2f %% (main %.2f), floor %.2f %% (%d msgs), main "
                "%.2fx floor%s, RSS %.1f MB",
                total, cycles, cpu, main_cpu, floor_cpu, floor_msgs, ratio, floors.c_str(),
                double(rss_kb) / 1024),
            batch ? Fmt("all of %d, < 2 %%, < 20 MB", cycles)
                  : Fmt("all of %d, < 2 %%, main <= 1.5x floor, < 20 MB", cycles * tags),
            ok ? "ok" : (all ? "OVER" : Fmt("topic with %d msgs", fewest))});
}

}  // namespace

void MqttRows() {
  LatencyRow(100);
  LatencyRow(0);
  LoadRow(500, 200, false);
  LoadRow(0, 200, false);
  LoadRow(0, 20, true);
}

}  // namespace bench
