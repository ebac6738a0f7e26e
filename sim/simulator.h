// Station simulator: plays the controller stations on the far end of the
// serial line so the library and its tools can run without hardware. A
// station that answers late keeps only itself waiting: the others go on
// answering meanwhile.
//
// The simulator owns a pseudo-terminal pair and answers on the master side;
// the library opens the slave path like any serial port. Each station has
// 64 KiB of memory holding its tag descriptor table (0x1000), the tag names
// (from 0x2000) and the tag values at their own addresses.
//
// Timing: the master clears its receive queue right after writing a query,
// so a reply that comes back at once may be thrown away; callers that care
// set a turnaround time. With a baud rate the reply's bytes then follow at
// that line's speed, timed from when the request's last byte reached the
// pty: a master on a real port spends the request's own wire time inside
// its write, which on a pty returns at once. After the library has closed the
// slave once, the line is looked at every 5 ms until it is opened again, so
// the first request after a reopen may be seen up to that much late.
#ifndef ZENTRIK_SIM_SIMULATOR_H
#define ZENTRIK_SIM_SIMULATOR_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zsim {

enum class Type : uint8_t { Boolean = 0, Integer = 1, Timer = 2, Float = 3 };

// How a tag's value moves on its own, to make a demo look alive. Each mode
// belongs to one type: Toggle a Boolean (flips every 2 s), Ramp an Integer
// (+1 every 500 ms), Count a Timer (+1 per ms), Sine a Float (+10 sin t).
// Values move when the master reads or writes the station, so a value the
// master wrote is the new starting point.
enum class Change : uint8_t { None, Toggle, Ramp, Count, Sine };

struct TagDef {
  std::string name;  // up to 16 bytes
  Type type;
  uint16_t addr;   // where the value lives in station memory
  uint32_t value;  // initial value; IEEE bits for a Float
  Change change = Change::None;
};

// Faults make a station misbehave on purpose.
struct Faults {
  bool silent = false;        // handles the request but never answers
  bool drop = false;          // never sees the request (a write is not made)
  int late_ms = 0;            // answers this much later than its turnaround; what
                              // comes for it meanwhile goes unheard
  int busy_ms = 0;            // answers this much later than its turnaround, then
                              // what came for it meanwhile, in order
  bool bad_head_sum = false;  // header checksum off by one
  bool bad_data_sum = false;  // data checksum off by one
  int preamble = 4;           // 1..5 0xFF bytes before the start byte
  int cut = 0;                // drop this many bytes from the end of the reply
  bool wrong_code = false;    // ack where data is due, empty data where an ack is due
  int noise = 0;              // this many random bytes instead of the reply
  int flip = 0;               // this many bytes of the reply with one bit flipped
  int other = -1;             // the reply names this station in H2 (-1 = its own)
  int stop_after = -1;        // answer this many more requests, then go silent (-1 = never)
  int count = -1;             // the faults above (not stop_after) hit only the next
                              // `count` replies, then the station is healthy (-1 = always)
};

// Which requests a fault rule hits: every Nth one to the station (1 = each
// one), or, with a chance below 1, each one with that probability.
struct Trigger {
  int every = 1;
  double chance = 1.0;
};

struct FaultRule {
  Faults faults;
  Trigger when;
};

// The names of the fault kinds, as the command line, the station file, the
// trace and FaultCounts spell them.
inline constexpr const char* kFaultKinds[] = {
    "silent", "drop", "late", "busy", "bad-head-sum", "bad-data-sum", "preamble",
    "cut", "wrong-code", "noise", "flip", "other"};

// Parses "KIND[=ARG][,KIND[=ARG]...][@every=N|@chance=P]", for instance
// "late=120@chance=0.1" or "cut=3,bad-head-sum@every=4"; throws
// std::invalid_argument with the reason.
FaultRule ParseFault(const std::string& text);
// The kinds a fault set applies, as "late=120,cut=3"; empty when healthy.
std::string Describe(const Faults& f);

struct StationDef {
  uint8_t addr;
  std::vector<TagDef> tags;  // at most 512; values must stay out of 0x1000..names end
  std::vector<FaultRule> faults = {};  // tried in order on every request
};

// One request seen on the line; reply is empty when none was sent.
struct Exchange {
  uint8_t station;
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;
};

struct Options {
  int baud = 0;           // pace replies like a line at this speed; 0 = unpaced
  int turnaround_us = 0;  // station think time before replying
  bool trace = false;     // one line per request and reply on stderr
  uint64_t seed = 1;      // of the random choices of fault rules and noise
};

class Station;
struct Request;

class Simulator {
 public:
  // Opens a pty pair; throws std::runtime_error on failure.
  explicit Simulator(Options opt = {});
  // Serves a real serial device instead, set raw 8N1 at opt.baud; throws
  // std::invalid_argument for a speed the device cannot be set to.
  Simulator(const std::string& device, Options opt);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The path the library opens: the pty slave, or the device.
  const std::string& SlavePath() const;

  // Adds a station, or replaces the one at the same address. Throws
  // std::invalid_argument when the definition does not fit in memory.
  void AddStation(const StationDef& def);
  // Replaces the station's faults, drops its rules and restarts their
  // counters.
  void SetFaults(uint8_t station, const Faults& f);
  // Adds a rule after the station's others. Each request meets the faults
  // of the first rule that hits it, else those set by SetFaults.
  void AddFault(uint8_t station, const FaultRule& rule);
  // How many requests met each fault kind, by the names of kFaultKinds.
  std::map<std::string, uint64_t> FaultCounts() const;

  // Station memory, little-endian; size is 1, 2 or 4. These throw
  // std::out_of_range for an unknown station.
  uint32_t Peek(uint8_t station, uint16_t addr, int size) const;
  void Poke(uint8_t station, uint16_t addr, int size, uint32_t value);
  void PokeBytes(uint8_t station, uint16_t addr, const std::vector<uint8_t>& bytes);

  // Queues raw bytes sent as the reply to the next request, whatever it is
  // and whichever station it addresses; the stations never see that
  // request. An empty vector keeps the line silent for it.
  void Script(std::vector<uint8_t> raw);

  void Start();  // starts the serving thread; no-op when running
  void Stop();   // stops it; no-op when stopped

  // Closes the master side for good: the port disappears under the library.
  void CloseLine();
  // After CloseLine: serves a new pty pair, which SlavePath then names, as
  // a replugged adapter would come back. Throws std::runtime_error.
  void Replug();

  // The most recent exchanges, oldest first (the last kLogSize are kept).
  std::vector<Exchange> Log() const;
  void ClearLog();
  static constexpr size_t kLogSize = 4096;

  // Changes the pacing only; a device keeps the speed it was opened with.
  void SetTiming(int baud, int turnaround_us);
  // The pty's own delay (PtyDelayNs) that paced replies make up for; 0 for
  // a device.
  int64_t PtyDelay() const;

 private:
  void Serve();
  int ServedLine();
  // Answers at once, or leaves a late reply for SendDue; a request to a
  // station whose late reply is still to go is missed or queued.
  void Answer(int fd, const Request& rq);
  // Sends the late replies whose time has come, each followed by what its
  // busy station queued meanwhile; returns ms until the next one, or -1.
  int SendDue(int fd);
  std::vector<uint8_t> ReplyTo(const Request& rq, int64_t now, Faults& met);
  void Record(const Request& rq, const std::vector<uint8_t>& reply, const Faults& met);
  void Emit(int fd, const std::vector<uint8_t>& reply, const Request& rq, Options timing,
            int64_t delay_ns);
  Station& Find(uint8_t station) const;

  mutable std::mutex mu_;
  std::condition_variable line_closed_;
  Options opt_;
  std::string path_;
  int line_ = -1;  // pty master or device
  int64_t pty_delay_ns_ = 0;  // PtyDelayNs() of the pty served; 0 for a device
  int wake_ = -1;  // eventfd that interrupts the serving thread's poll
  bool close_line_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<uint8_t, std::unique_ptr<Station>> stations_;
  struct StationFaults {
    Faults base;
    std::vector<FaultRule> rules;
    std::vector<uint64_t> seen;  // requests each rule has looked at
  };
  const Faults& Meet(StationFaults& sf);
  std::map<uint8_t, StationFaults> faults_;
  std::map<std::string, uint64_t> counts_;
  std::mt19937_64 rng_;
  std::deque<std::vector<uint8_t>> script_;
  std::deque<Exchange> log_;
  struct Backlog;  // the serving thread's late replies and queued requests
  std::unique_ptr<Backlog> backlog_;
};

// Reads a station file; throws std::runtime_error naming file:line on errors.
std::vector<StationDef> LoadStations(const std::string& path);

}  // namespace zsim

#endif
