/*
 * Measures two Modbus/TCP servers with the same client code. ModbusRows starts a simulated
 * station, imports its tags into a project, then starts a libmodbus server in a child and the
 * tool's server in the background. Both listen on port 0 and report the port they got, which the
 * clients connect to. Single reads give the round trip, Hammer gives throughput and server CPU,
 * and the simulator's request log gives the cycle time.
 */
#include "modbus_bench.h"

#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../tests/temp_dir.h"
#include "../tests/tool_run.h"
#include "child.h"
#include "clock.h"
#include "poll_bench.h"
#include "proc_stat.h"
#include "table.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr int kBaud = 115200;
constexpr uint8_t kStation = 1;
constexpr int kRegisters = 8;  // 4 Timers
constexpr int kClients = 16;

// libmodbus's own multi-client server from memory, in a child process;
// its line is the port it listens on.
[[noreturn]] void ServeFromMemory(int ready) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
  modbus_mapping_t* map = modbus_mapping_new(0, 0, 2 * 200, 0);
  const int server = ctx && map ? modbus_tcp_listen(ctx, kClients * 2) : -1;
  if (server < 0) throw std::runtime_error("the libmodbus server cannot listen");
  for (int i = 0; i < kRegisters; ++i) map->tab_registers[i] = uint16_t(i + 1);
  // The socket was bound to port 0, so the port the kernel chose has to be read back before it can
  // be reported.
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  getsockname(server, reinterpret_cast<sockaddr*>(&a), &n);
  const std::string line = std::to_string(ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port)) + "\n";
  if (write(ready, line.data(), line.size()) != ssize_t(line.size()))
    throw std::runtime_error("cannot report the port");
  fd_set all;
  FD_ZERO(&all);
  FD_SET(server, &all);
  int top = server;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    // select overwrites the set it is given, so each round works on a copy and `all` keeps the
    // open descriptors.
    fd_set ready_set = all;
    if (select(top + 1, &ready_set, nullptr, nullptr, nullptr) < 0) continue;
    for (int fd = 0; fd <= top; ++fd) {
      if (!FD_ISSET(fd, &ready_set)) continue;
      if (fd == server) {
        const int c = accept(server, nullptr, nullptr);
        if (c >= 0) {
          FD_SET(c, &all);
          top = std::max(top, c);
        }
        continue;
      }
      // One context serves every connection: it is pointed at the readable socket first, so that
      // the receive and the reply both use that client's connection.
      modbus_set_socket(ctx, fd);
      const int len = modbus_receive(ctx, query);
      if (len > 0) {
        modbus_reply(ctx, query, len, map);
      } else if (len < 0) {
        // A negative length means the client has gone or the receive failed. `top` is not lowered,
        // which only makes the scan longer; a length of 0 gets no reply and keeps the connection.
        close(fd);
        FD_CLR(fd, &all);
      }
    }
  }
}

// The line options go before the subcommand. Port 0 leaves the choice to the system, and interval
// 0 runs the poll cycles back to back.
std::vector<std::string> ModbusArgs(const std::vector<std::string>& line) {
  std::vector<std::string> argv = {ZENTRIK_TOOL};
  argv.insert(argv.end(), line.begin(), line.end());
  argv.insert(argv.end(), {"modbus", "--listen", "127.0.0.1:0", "--interval", "0"});
  return argv;
}

// `zentrik modbus` on a free port, until the object goes.
class ZentrikServer {
 public:
  ZentrikServer(const std::vector<std::string>& line, const TempDir& dir)
      : err_(dir.File("modbus.err")), process_(ModbusArgs(line), err_) {
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    // Up to 500 looks 20 ms apart, about 10 s in all. The file is read afresh each time, since the
    // server writes to it while this waits.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::this_thread::sleep_for(20ms);
      std::ifstream in(err_);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      std::smatch m;
      if (std::regex_search(text, m, listening)) port_ = std::stoi(m[1]);
    }
    if (port_ == 0) throw std::runtime_error("zentrik modbus did not come up");
  }
  pid_t pid() const { return process_.pid(); }
  int port() const { return port_; }

 private:
  // Must stay declared before process_, which is built from it: members are initialised in
  // declaration order.
  std::string err_;
  Process process_;
  int port_ = 0;
};

class Client {
 public:
  explicit Client(int port) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
    modbus_set_slave(ctx_, kStation);
    if (modbus_connect(ctx_) != 0) throw std::runtime_error("cannot connect to the server");
  }
  ~Client() {
    modbus_close(ctx_);
    modbus_free(ctx_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool Read() {
    uint16_t regs[kRegisters];
    // A failed call returns -1, so errors and short answers both count as a failed read.
    return modbus_read_registers(ctx_, 0, kRegisters, regs) == kRegisters;
  }

 private:
  modbus_t* ctx_;
};

struct Load {
  double reads_per_s;
  double cpu_ms_per_1000;
  int failed;
};

// kClients clients reading for `d`; the server's CPU meanwhile.
Load Hammer(int port, pid_t server, std::chrono::milliseconds d) {
  // All clients connect before the clock and the CPU reading start, so connection setup stays out
  // of the load figures. Each thread gets a client of its own, because a context holds the state
  // of one connection.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(port));
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, failed{0};
  const double cpu0 = CpuSeconds(std::to_string(server));
  const int64_t t0 = NowNs();
  std::vector<std::thread> threads;
  for (auto& c : clients)
    threads.emplace_back([&, client = c.get()] {
      while (!stop) (client->Read() ? reads : failed)++;
    });
  std::this_thread::sleep_for(d);
  stop = true;
  // Reads in flight at the stop still finish and are counted, so the elapsed time is taken only
  // after the joins.
  for (std::thread& t : threads) t.join();
  const double seconds = double(NowNs() - t0) / 1e9;
  const double cpu = CpuSeconds(std::to_string(server)) - cpu0;
  // For example, 40000 good reads in 2 s at 0.4 s of CPU give 20000 reads/s and 400 / 40 = 10 ms
  // per 1000. Failed reads are left out of both divisions, though their CPU time is included.
  return {double(reads) / seconds, cpu * 1000 / (double(reads) / 1000), int(failed)};
}

int ReadRequests(const zsim::Simulator& sim) {
  int n = 0;
  // The size is tested first, so byte 5 is never taken from a shorter request.
  for (const zsim::Exchange& e : sim.Log()) n += e.request.size() > 5 && e.request[5] == 0xC1;
  return n;
}

// Mean cycle while `meanwhile` runs, in ms, from the reads the station saw (one a cycle).
double CycleMs(zsim::Simulator& sim, const std::function<void()>& meanwhile) {
  sim.ClearLog();
  const int64_t t0 = NowNs();
  meanwhile();
  const double ms = double(NowNs() - t0) / 1e6;
  // 100 reads in 2000 ms make a 20 ms cycle. With no read logged the divisor is 1 and the whole
  // window is returned.
  return ms / std::max(1, ReadRequests(sim));
}

}  // namespace

void ModbusRows() {
  zsim::Simulator sim({.baud = kBaud, .turnaround_us = kTurnaroundUs});
  zsim::StationDef station{kStation, {}};
  // Four tags, at 0x100, 0x104, 0x108 and 0x10C; each fills two registers, hence half of
  // kRegisters.
  for (int i = 0; i < kRegisters / 2; ++i)
    station.tags.push_back({"C" + std::to_string(i), zsim::Type::Timer, uint16_t(0x100 + 4 * i),
                            uint32_t(i), zsim::Change::Count});
  sim.AddStation(station);
  sim.Start();
  TempDir dir;
  const std::vector<std::string> line = {
      "--device", sim.SlavePath(), "--baud", std::to_string(kBaud), "--project", dir.path()};
  std::vector<std::string> import = line;
  import.insert(import.end(), {"import", std::to_string(kStation)});
  // The import runs to its end before the server starts, as both use the same device and project
  // directory.
  const ToolRun imported = RunProgram(ZENTRIK_TOOL, import, dir.path());
  if (imported.status != 0) throw std::runtime_error("zentrik import failed: " + imported.err);

  Child floor(ServeFromMemory);
  const int floor_port = std::stoi(floor.Line());
  ZentrikServer ours(line, dir);
  Client to_floor(floor_port), to_ours(ours.port());
  // The first values come with the first cycle.
  for (int i = 0; i < 500 && !to_ours.Read(); ++i) std::this_thread::sleep_for(10ms);

  // Round trips, interleaved in blocks.
  constexpr int kBlocks = 20, kPerBlock = 100;
  std::vector<double> floor_us, ours_us;
  int bad = 0;
  // Blocks of 100 reads alternate between the servers, 2000 reads each in the end, so a drift of
  // the machine touches both.
  for (int b = 0; b < kBlocks; ++b) {
    for (auto [c, v] : {std::pair{&to_floor, &floor_us}, std::pair{&to_ours, &ours_us}})
      for (int i = 0; i < kPerBlock; ++i) {
        const int64_t t0 = NowNs();
        bad += !c->Read();
        v->push_back(double(NowNs() - t0) / 1000);
      }
  }
  const double f50 = Percentile(floor_us, 50), o50 = Percentile(ours_us, 50);
  PrintRow(
      {"modbus read of 8 registers", Fmt("1 client, %d each, interleaved", kBlocks * kPerBlock),
       Fmt("%.1f us median, %.1f p99 (floor %.1f, %.1f p99)", o50, Percentile(ours_us, 99), f50,
           Percentile(floor_us, 99)),
       "median <= 1.2x floor",
       bad ? Fmt("%d FAILED", bad) : Fmt("%.2fx %s", o50 / f50, o50 <= 1.2 * f50 ? "ok" : "OVER")});

  // Throughput and CPU, floor and ours in turns.
  std::vector<Load> floor_loads, our_loads;
  for (int run = 0; run < 3; ++run) {
    floor_loads.push_back(Hammer(floor_port, floor.pid(), 2s));
    our_loads.push_back(Hammer(ours.port(), ours.pid(), 2s));
  }
  // The median is taken for each field separately, so the printed rate and CPU figure may come
  // from different runs.
  auto median = [](std::vector<Load> v, double Load::*field) {
    std::vector<double> x;
    for (const Load& l : v) x.push_back(l.*field);
    return Percentile(x, 50);
  };
  int failed = 0;
  for (const Load& l : our_loads) failed += l.failed;
  const double rate = median(our_loads, &Load::reads_per_s);
  PrintRow({"modbus reads from 16 clients", "3 runs of 2 s each, median",
            Fmt("%.0f reads/s, %.3f ms CPU/1000 (floor %.0f/s, %.3f ms)", rate,
                median(our_loads, &Load::cpu_ms_per_1000), median(floor_loads, &Load::reads_per_s),
                median(floor_loads, &Load::cpu_ms_per_1000)),
            ">= 10000 reads/s",
            failed ? Fmt("%d FAILED", failed) : (rate >= 10000 ? "ok" : "UNDER")});

  // The poll cycle, back to back, idle and under that load.
  std::vector<double> idle, busy;
  // Idle and busy windows alternate too. In the idle ones the clients opened above stay connected
  // but send nothing.
  for (int run = 0; run < 3; ++run) {
    idle.push_back(CycleMs(sim, [] { std::this_thread::sleep_for(2s); }));
    busy.push_back(CycleMs(sim, [&] { Hammer(ours.port(), ours.pid(), 2s); }));
  }
  const double i50 = Percentile(idle, 50), b50 = Percentile(busy, 50);
  PrintRow({"poll cycle while modbus is busy", "4 Timer @115200 back to back, 16 clients",
            Fmt("%.2f ms busy, %.2f ms idle (medians of 3)", b50, i50), "<= 1.05x idle",
            Fmt("%.3fx %s", b50 / i50, b50 <= 1.05 * i50 ? "ok" : "OVER")});
}

}  // namespace bench
