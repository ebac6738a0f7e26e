#include "sim/simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "sim/frame.h"
#include "sim/line.h"
#include "sim/station.h"

namespace zsim {
namespace {

constexpr int kInterByteMs = 50;                 // a longer gap abandons a partial frame
constexpr int kNoPeerMs = 5;                     // retry interval while nobody holds the slave open
constexpr int64_t kByteNsBaud = 10'000'000'000;  // 10 bits per byte, in ns times baud
// A UART's receive FIFO, or a USB adapter in low-latency mode, hands the
// bytes over in pieces of about this much wire time, not one by one.
constexpr int64_t kPieceNs = 1'000'000;
// A sleep ends a tenth of a millisecond or more late on a busy machine;
// the last stretch of the wait for a reply's last piece is spun instead.
constexpr int64_t kSpinNs = 200'000;

void Kick(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = write(fd, &one, sizeof one);
}

void Drain(int fd) {
  uint64_t n;
  [[maybe_unused]] ssize_t r = read(fd, &n, sizeof n);
}

void SpinUntil(int64_t ns) {
  SleepUntil(ns - kSpinNs);
  while (NowNs() < ns) {
  }
}

// A full pty buffer means nobody reads; the rest is lost as on a real line.
void Send(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= w;
  }
}

const char* CommandName(uint8_t cmd) {
  switch (cmd) {
    case kPing: return "ping";
    case kRead: return "read";
    case kWrite: return "write";
    case kConfig: return "config";
  }
  return "?";
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, " %02X", v);
    s += b;
  }
  return s;
}

// Encodes a reply the way the faults the request met say.
std::vector<uint8_t> Shape(Reply r, uint8_t station, const Faults& f, std::mt19937_64& rng) {
  if (f.silent) return {};
  if (f.noise > 0) {
    std::vector<uint8_t> out(size_t(f.noise));
    for (uint8_t& b : out) b = uint8_t(rng());
    return out;
  }
  if (f.wrong_code) r = {r.code == kData ? kAck : kData, {}};
  auto out = Encode(r, f.other >= 0 ? uint8_t(f.other) : station, f.preamble);
  if (f.bad_head_sum) ++out[f.preamble + 6];
  if (f.bad_data_sum && !r.data.empty()) ++out.back();
  out.resize(out.size() - std::min<size_t>(f.cut, out.size()));
  // A noisy line damages a bit here and there.
  for (int i = 0; i < f.flip && !out.empty(); ++i)
    out[rng() % out.size()] ^= uint8_t(1u << (rng() % 8));
  return out;
}

const Faults kHealthy{};
const Faults kSilent{.silent = true};

int MakeWake(int line) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    close(line);
    throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  }
  return fd;
}

}  // namespace

// Late replies wait here, in the order they are due; so do the requests a
// busy station got meanwhile.
struct Simulator::Backlog {
  struct Late {
    int64_t due;
    Request rq;
    std::vector<uint8_t> reply;
    Options timing;
    bool busy;
  };
  std::vector<Late> late;
  std::map<uint8_t, std::deque<Request>> queued;
  const Late* Of(uint8_t station) const {
    for (const Late& l : late)
      if (l.rq.Station() == station) return &l;
    return nullptr;
  }
};

Simulator::Simulator(Options opt)
    : opt_(opt), rng_(opt.seed), backlog_(std::make_unique<Backlog>()) {
  line_ = OpenPty(path_);
  pty_delay_ns_ = PtyDelayNs();
  wake_ = MakeWake(line_);
}

Simulator::Simulator(const std::string& device, Options opt)
    : opt_(opt), path_(device), rng_(opt.seed), backlog_(std::make_unique<Backlog>()) {
  line_ = OpenDevice(device, opt.baud);
  wake_ = MakeWake(line_);
}

Simulator::~Simulator() {
  Stop();
  if (line_ >= 0) close(line_);
  close(wake_);
}

const std::string& Simulator::SlavePath() const { return path_; }

void Simulator::AddStation(const StationDef& def) {
  auto s = std::make_unique<Station>(def, NowNs());
  for (const FaultRule& r : def.faults) AddFault(def.addr, r);
  std::lock_guard lk(mu_);
  stations_[def.addr] = std::move(s);
}

namespace {

void CheckFaults(const Faults& f) {
  if (f.preamble < 1 || f.preamble > 5 || f.cut < 0 || f.late_ms < 0 || f.busy_ms < 0 ||
      f.noise < 0 || f.flip < 0 ||
      f.other > 255)
    throw std::invalid_argument(
        "faults: preamble must be 1..5, other a station, the rest not negative");
}

}  // namespace

void Simulator::SetFaults(uint8_t station, const Faults& f) {
  CheckFaults(f);
  std::lock_guard lk(mu_);
  faults_[station] = {f, {}, {}};
}

void Simulator::AddFault(uint8_t station, const FaultRule& rule) {
  CheckFaults(rule.faults);
  if (rule.when.every < 1 || !(rule.when.chance > 0 && rule.when.chance <= 1))
    throw std::invalid_argument("faults: every must be 1 or more, chance in (0, 1]");
  std::lock_guard lk(mu_);
  StationFaults& sf = faults_[station];
  sf.rules.push_back(rule);
  sf.seen.push_back(0);
}

std::map<std::string, uint64_t> Simulator::FaultCounts() const {
  std::lock_guard lk(mu_);
  return counts_;
}

Station& Simulator::Find(uint8_t station) const {
  auto it = stations_.find(station);
  if (it == stations_.end()) throw std::out_of_range("no station " + std::to_string(station));
  return *it->second;
}

uint32_t Simulator::Peek(uint8_t station, uint16_t addr, int size) const {
  if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("size must be 1, 2 or 4");
  std::lock_guard lk(mu_);
  return Find(station).Get(addr, size);
}

void Simulator::Poke(uint8_t station, uint16_t addr, int size, uint32_t value) {
  if (size != 1 && size != 2 && size != 4) throw std::invalid_argument("size must be 1, 2 or 4");
  std::lock_guard lk(mu_);
  Find(station).Put(addr, size, value);
}

void Simulator::PokeBytes(uint8_t station, uint16_t addr, const std::vector<uint8_t>& bytes) {
  std::lock_guard lk(mu_);
  Find(station).PutBytes(addr, bytes);
}

void Simulator::Script(std::vector<uint8_t> raw) {
  std::lock_guard lk(mu_);
  script_.push_back(std::move(raw));
}

void Simulator::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread(&Simulator::Serve, this);
}

void Simulator::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  Kick(wake_);
  thread_.join();
  stop_ = false;
}

void Simulator::CloseLine() {
  std::unique_lock lk(mu_);
  if (!thread_.joinable()) {
    if (line_ >= 0) close(line_);
    line_ = -1;
    return;
  }
  // The serving thread may be polling the fd, so it closes it itself.
  close_line_ = true;
  Kick(wake_);
  line_closed_.wait(lk, [&] { return line_ < 0; });
}

void Simulator::Replug() {
  std::string path;
  int fd = OpenPty(path);
  const int64_t delay = PtyDelayNs();
  {
    std::lock_guard lk(mu_);
    pty_delay_ns_ = delay;
    if (line_ >= 0) close(line_);
    line_ = fd;
    path_ = path;
    close_line_ = false;
  }
  Kick(wake_);
}

std::vector<Exchange> Simulator::Log() const {
  std::lock_guard lk(mu_);
  return {log_.begin(), log_.end()};
}

void Simulator::ClearLog() {
  std::lock_guard lk(mu_);
  log_.clear();
}

void Simulator::SetTiming(int baud, int turnaround_us) {
  std::lock_guard lk(mu_);
  opt_.baud = baud;
  opt_.turnaround_us = turnaround_us;
}

int64_t Simulator::PtyDelay() const {
  std::lock_guard lk(mu_);
  return pty_delay_ns_;
}

int Simulator::ServedLine() {
  std::lock_guard lk(mu_);
  if (close_line_ && line_ >= 0) {
    close(line_);
    line_ = -1;
    line_closed_.notify_all();
  }
  return line_;
}

void Simulator::Serve() {
  prctl(PR_SET_TIMERSLACK, 1UL);
  *backlog_ = {};
  RequestReader reader;
  uint8_t buf[256];
  int64_t last_byte = 0;
  while (!stop_) {
    int fd = ServedLine();
    const int due = SendDue(fd);
    int wait = reader.Partial() ? kInterByteMs : -1;
    if (due >= 0 && (wait < 0 || due < wait)) wait = due;
    pollfd p[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = poll(p, fd < 0 ? 1 : 2, wait);
    // The rest of a frame never came.
    if (n == 0 && reader.Partial() && NowNs() - last_byte >= kInterByteMs * 1'000'000LL)
      reader.Reset();
    if (n <= 0) continue;
    if (p[0].revents) {
      Drain(wake_);
      continue;
    }
    if (p[1].revents & POLLIN) {
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        int64_t now = NowNs();
        last_byte = now;
        for (ssize_t i = 0; i < got && !stop_; ++i)
          if (reader.Feed(buf[i], now)) Answer(fd, reader.Take());
        continue;
      }
      if (got < 0 && errno == EAGAIN) continue;
    }
    // Nobody holds the pty slave open (reads fail with EIO): look again soon.
    reader.Reset();
    poll(p, 1, kNoPeerMs);
  }
}

void Simulator::Answer(int fd, const Request& rq) {
  if (const Backlog::Late* l = backlog_->Of(rq.Station())) {
    // Late, the station misses the request; busy, it answers it later.
    if (l->busy) backlog_->queued[rq.Station()].push_back(rq);
    return;
  }
  std::vector<uint8_t> reply;
  Options timing;
  int64_t delay;
  int late_ms = 0;
  bool busy = false;
  {
    std::lock_guard lk(mu_);
    Faults met;
    reply = ReplyTo(rq, NowNs(), met);
    Record(rq, reply, met);
    timing = opt_;
    delay = pty_delay_ns_;
    late_ms = met.late_ms + met.busy_ms;
    busy = met.busy_ms > 0;
  }
  if (reply.empty()) return;
  if (late_ms == 0) return Emit(fd, reply, rq, timing, delay);
  timing.turnaround_us += late_ms * 1000;
  const int64_t due = rq.end + int64_t(timing.turnaround_us) * 1000;
  backlog_->late.push_back({due, rq, std::move(reply), timing, busy});
}

int Simulator::SendDue(int fd) {
  auto& late = backlog_->late;
  for (;;) {
    if (late.empty()) return -1;
    auto first = std::min_element(late.begin(), late.end(),
                                  [](const auto& a, const auto& b) { return a.due < b.due; });
    const int64_t left = first->due - NowNs();
    if (left > 0) return int((left + 999'999) / 1'000'000);
    Backlog::Late l = std::move(*first);
    late.erase(first);
    if (fd >= 0) Emit(fd, l.reply, l.rq, l.timing, PtyDelay());
    // What a busy station queued is answered now, in order, until one of
    // those replies is late in its turn.
    auto& queued = backlog_->queued[l.rq.Station()];
    while (!queued.empty() && backlog_->Of(l.rq.Station()) == nullptr) {
      Request next = std::move(queued.front());
      queued.pop_front();
      next.end = NowNs();  // the station turns to it only now
      if (fd >= 0) Answer(fd, next);
    }
  }
}

// The faults a request to the station meets, counting the rules' triggers
// and the set's limits down.
const Faults& Simulator::Meet(StationFaults& sf) {
  if (sf.base.stop_after == 0) return kSilent;
  if (sf.base.stop_after > 0) --sf.base.stop_after;
  const Faults* met = nullptr;
  for (size_t i = 0; i < sf.rules.size(); ++i) {
    const Trigger& when = sf.rules[i].when;
    const bool hit = when.chance < 1
                         ? std::uniform_real_distribution<double>(0, 1)(rng_) < when.chance
                         : ++sf.seen[i] % uint64_t(when.every) == 0;
    if (hit && met == nullptr) met = &sf.rules[i].faults;
  }
  if (met != nullptr) return *met;
  if (sf.base.count == 0) return kHealthy;
  if (sf.base.count > 0) --sf.base.count;
  return sf.base;
}

std::vector<uint8_t> Simulator::ReplyTo(const Request& rq, int64_t now, Faults& met) {
  if (!script_.empty()) {
    auto raw = std::move(script_.front());
    script_.pop_front();
    return raw;
  }
  auto it = stations_.find(rq.Station());
  if (!rq.SumsOk() || it == stations_.end()) return {};
  met = Meet(faults_[rq.Station()]);
  // Every kind the request met counts once.
  std::istringstream kinds(Describe(met));
  for (std::string kind; std::getline(kinds, kind, ',');)
    ++counts_[kind.substr(0, kind.find('='))];
  if (met.drop) return {};
  auto r = it->second->Handle(rq.Cmd(), rq.Data(), now);
  if (!r) return {};
  return Shape(std::move(*r), rq.Station(), met, rng_);
}

void Simulator::Record(const Request& rq, const std::vector<uint8_t>& reply, const Faults& met) {
  if (log_.size() == kLogSize) log_.pop_front();
  log_.push_back({rq.Station(), rq.raw, reply});
  if (!opt_.trace) return;
  std::fprintf(stderr, "zsim %3u <- %-6s%s\n", rq.Station(), CommandName(rq.Cmd()),
               Hex(rq.raw).c_str());
  const std::string fault = Describe(met);
  const std::string shown = fault.empty() ? "" : "[" + fault + "] ";
  std::fprintf(stderr, "zsim %3u -> %s%s\n", rq.Station(), shown.c_str(),
               reply.empty() ? "(silent)" : Hex(reply).c_str() + 1);
}

// Replies are timed as a master on a real line sees them from the return
// of its write: a real port returns once the request has left it, about
// when its last byte reaches the station, so the request's own wire time
// is not added again. Then comes the turnaround and, paced, the reply in
// pieces, each due when its last byte would have arrived. A pty hands each
// write to the other end `delay_ns` late, which a line does not: the
// request came in that long before it could be read, and each piece goes
// out that much early. Absolute deadlines keep sleep overshoot from adding
// up, and the last piece, which ends the master's read, is on time.
void Simulator::Emit(int fd, const std::vector<uint8_t>& reply, const Request& rq, Options timing,
                     int64_t delay_ns) {
  const int64_t start = rq.end - delay_ns + int64_t(timing.turnaround_us) * 1000;
  if (timing.baud <= 0) {
    if (timing.turnaround_us > 0) SleepUntil(start - delay_ns);
    Send(fd, reply.data(), reply.size());
    return;
  }
  const size_t piece = size_t(std::max<int64_t>(1, kPieceNs * timing.baud / kByteNsBaud));
  for (size_t from = 0; from < reply.size() && !stop_; from += piece) {
    const size_t to = std::min(reply.size(), from + piece);
    const int64_t due = start + int64_t(to) * kByteNsBaud / timing.baud - delay_ns;
    if (to == reply.size())
      SpinUntil(due);
    else
      SleepUntil(due);
    Send(fd, &reply[from], to - from);
  }
}

}  // namespace zsim
