// zentrik-sim: serves the stations of a station file on a pty (or a real
// serial device) until SIGINT or SIGTERM. SIGUSR1 unplugs the pty line for
// a while and then serves a new one behind the same --link path.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace {

constexpr const char* kUsage =
    "usage: zentrik-sim [--baud N] [--turnaround-us N] [--trace] [--device PATH]\n"
    "                   [--link PATH] [--unplug-ms N] [--seed N]\n"
    "                   [--fault STATION:RULE]... STATIONS_FILE\n"
    "       zentrik-sim --help\n";

constexpr const char* kOptions =
    "\n"
    "Serves the stations of STATIONS_FILE on a new pseudo-terminal and prints\n"
    "its path on the first line of output.\n"
    "\n"
    "  --baud N           pace each reply as a master on a real line at N baud\n"
    "                     sees it from the return of its write: the turnaround,\n"
    "                     then the reply's bytes at 10 bits each. The request's\n"
    "                     own wire time is not added: a real port spends it\n"
    "                     inside the write, which on a pty returns at once.\n"
    "                     The bytes go out in pieces of about a millisecond,\n"
    "                     as a UART's FIFO hands them over, and the pty's own\n"
    "                     delay on each way is made up for.\n"
    "  --turnaround-us N  the stations' think time before each reply\n"
    "  --trace            print every request and reply on stderr\n"
    "  --device PATH      serve this serial device instead, at --baud\n"
    "  --link PATH        keep a symbolic link at PATH to the line's path\n"
    "  --unplug-ms N      how long SIGUSR1 keeps the line away (default 2000)\n"
    "  --seed N           seed of the random faults (chance=, noise=, flip=)\n"
    "  --fault STATION:RULE  make a station misbehave; RULE is\n"
    "                     KIND[=ARG][,KIND[=ARG]...][@every=N|@chance=P] with the\n"
    "                     kinds silent, drop, late=MS, busy=MS, bad-head-sum,\n"
    "                     bad-data-sum, preamble=1..5, cut=N, wrong-code, noise=N,\n"
    "                     flip=N, other=STATION\n";

// A mistake on the command line: main answers it with the usage text and status 2, where other
// exceptions give the message alone and status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Args {
  zsim::Options opt;
  std::string device, link, file;
  bool help = false;
  int unplug_ms = 2000;  // how long SIGUSR1 keeps the line away
  // Kept in command-line order, and one station may appear several times; Run checks the addresses
  // once the stations are loaded.
  std::vector<std::pair<uint8_t, zsim::FaultRule>> faults;
};

// "STATION:RULE", e.g. "3:late=120@chance=0.1".
std::pair<uint8_t, zsim::FaultRule> StationFault(const std::string& s) {
  // Splits at the first colon: the example gives station 3 and leaves "late=120@chance=0.1" to
  // ParseFault.
  const size_t colon = s.find(':');
  int station = -1;
  // Without a colon the range is empty, so from_chars reads nothing and the check below throws.
  const char* end = s.data() + (colon == std::string::npos ? 0 : colon);
  auto [stop, ec] = std::from_chars(s.data(), end, station);
  if (colon == std::string::npos || ec != std::errc() || stop != end || station < 0 ||
      station > 255)
    throw UsageError("--fault wants STATION:RULE, not '" + s + "'");
  // Turned into a UsageError here, as main would otherwise report a bad rule without the usage
  // text.
  try {
    return {uint8_t(station), zsim::ParseFault(s.substr(colon + 1))};
  } catch (const std::invalid_argument& e) {
    throw UsageError(std::string("--fault: ") + e.what());
  }
}

int NonNegative(const std::string& s, const std::string& flag) {
  // An empty string is refused through `ec`, since from_chars finds no digits in it.
  int n = -1;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n < 0)
    throw UsageError(flag + " wants a non-negative number, not '" + s + "'");
  return n;
}

// Options and the file name may come in any order, so what depends on several of them is checked
// after the loop.
Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Steps `i` past the value, so the loop does not take it for an option. `arg` is a copy and
    // still names the option in messages. A value may itself begin with '-'.
    auto value = [&] {
      if (i + 1 == argc) throw UsageError(arg + " needs a value");
      return std::string(argv[++i]);
    };
    if (arg == "--help") {
      // Returns before the checks below, so --help works without a stations file.
      a.help = true;
      return a;
    }
    if (arg == "--baud") a.opt.baud = NonNegative(value(), arg);
    else if (arg == "--turnaround-us") a.opt.turnaround_us = NonNegative(value(), arg);
    else if (arg == "--trace") a.opt.trace = true;
    else if (arg == "--device") a.device = value();
    else if (arg == "--link") a.link = value();
    else if (arg == "--unplug-ms") a.unplug_ms = NonNegative(value(), arg);
    else if (arg == "--seed") a.opt.seed = uint64_t(NonNegative(value(), arg));
    else if (arg == "--fault") a.faults.push_back(StationFault(value()));
    else if (arg.starts_with("-")) throw UsageError("unknown option " + arg);
    else if (a.file.empty()) a.file = arg;
    else throw UsageError("only one stations file, got '" + a.file + "' and '" + arg + "'");
  }
  if (a.file.empty()) throw UsageError("no stations file");
  // This also refuses an explicit "--baud 0" together with --device.
  if (!a.device.empty() && a.opt.baud == 0) throw UsageError("--device needs --baud");
  return a;
}

// Replaces an old symlink but never a real file.
void MakeLink(const std::string& link, const std::string& target) {
  // lstat looks at the link itself, so one whose target is gone is still found and replaced. If
  // lstat fails, symlink below reports whatever is really wrong with the path.
  struct stat st;
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) throw std::runtime_error(link + ": exists and is not a symlink");
    // symlink never overwrites an existing path, so the old link has to go first.
    if (unlink(link.c_str()) != 0) throw std::runtime_error(link + ": " + std::strerror(errno));
  }
  if (symlink(target.c_str(), link.c_str()) != 0)
    throw std::runtime_error(link + ": " + std::strerror(errno));
}

// Leaves the link alone if another simulator has taken it over since.
void RemoveLink(const std::string& link, const std::string& target) {
  char buf[256];
  // readlink adds no 0 byte, so the string is built from `n`. A target cut off at the buffer's end
  // cannot equal a shorter path, and that link stays.
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n >= 0 && std::string(buf, n) == target) unlink(link.c_str());
}

// The line goes away, link and all, as an unplugged adapter's device node
// does, and comes back as a new pty. False when a stop signal came meanwhile.
bool Unplug(zsim::Simulator& sim, const Args& a, const sigset_t& stop) {
  sim.CloseLine();
  // Before Replug, because RemoveLink compares the link with the path of the line that is going
  // away.
  if (!a.link.empty()) RemoveLink(a.link, sim.SlavePath());
  // Split because the nanosecond part must stay below one second: 2500 ms becomes 2 s and
  // 500,000,000 ns.
  const timespec away{a.unplug_ms / 1000, long(a.unplug_ms % 1000) * 1'000'000};
  // Sleeps for the time away but wakes at once on SIGINT or SIGTERM; a timeout returns -1. A
  // SIGUSR1 arriving meanwhile stays pending and starts another unplugging after this one.
  if (sigtimedwait(&stop, nullptr, &away) >= 0) return false;
  sim.Replug();
  if (!a.link.empty()) MakeLink(a.link, sim.SlavePath());
  // The new path is printed again for readers that do not use the link; endl flushes it at once
  // even into a pipe.
  std::cout << sim.SlavePath() << std::endl;
  return true;
}

int Run(const Args& a) {
  if (a.help) {
    std::cout << kUsage << kOptions;
    return 0;
  }
  auto stations = zsim::LoadStations(a.file);
  // Blocked before the serving thread starts so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // `any` is what the main loop waits for, while `stop` leaves out SIGUSR1 for the wait inside
  // Unplug.
  sigset_t any = stop;
  sigaddset(&any, SIGUSR1);
  // Unblocked, SIGUSR1 would end the process by its default action instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &any, nullptr);

  auto sim = a.device.empty() ? std::make_unique<zsim::Simulator>(a.opt)
                              : std::make_unique<zsim::Simulator>(a.device, a.opt);
  for (const auto& s : stations) sim->AddStation(s);
  for (const auto& [station, rule] : a.faults) {
    // An unknown station is refused before the link is made or a path printed.
    bool known = false;
    for (const auto& s : stations) known = known || s.addr == station;
    if (!known) throw UsageError("--fault for station " + std::to_string(station) +
                                 ", which " + a.file + " does not define");
    sim->AddFault(station, rule);
  }
  // Made before the path is printed, so a script that waits for that first line finds the link in
  // place.
  if (!a.link.empty()) MakeLink(a.link, sim->SlavePath());
  std::cout << sim->SlavePath() << std::endl;
  sim->Start();
  int sig;
  // A real device cannot be unplugged from here; SIGUSR1 leaves it alone.
  while (sigwait(&any, &sig) == 0 && sig == SIGUSR1) {
    // Unplug has already consumed the stop signal when it returns false, so the loop must end
    // here; another sigwait would wait for a second one.
    if (a.device.empty() && !Unplug(*sim, a, stop)) break;
  }
  sim->Stop();
  // Asks for the path again, as each unplugging changes it. After a stop during Unplug the link is
  // already gone and this does nothing.
  if (!a.link.empty()) RemoveLink(a.link, sim->SlavePath());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(Parse(argc, argv));
  } catch (const UsageError& e) {
    std::cerr << "zentrik-sim: " << e.what() << '\n' << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "zentrik-sim: " << e.what() << '\n';
    return 1;
  }
}
