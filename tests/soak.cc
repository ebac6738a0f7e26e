// zentrik_soak: the library polls three stations of one layout, each with
// several read and write batches of one reply length, through a simulator
// that injects every kind of fault, while queued writes with rising values
// go to every tag, client variables are registered for every tag, and
// imports run now and then. It runs three times: with stations that miss
// what the line carries while they are late, with stations that queue it
// and answer it afterwards, and on a noisy line, where requests are lost
// and replies damaged besides, at periods of 0 and 300 ms. Prints its
// counts per run, and the share of time the tags read good beside what
// the faults must cost; exits 1 when a count that must stay zero is not.
//
//   zentrik_soak --cycles N | --seconds S [--seed N] [--model late|busy|noisy]
//   (N cycles or S seconds for each run; both models unless one is named)
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "poll_engine.h"
#include "poll_hooks.h"
#include "project.h"
#include "sim/simulator.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStationCount = 3;
constexpr uint8_t kStations[kStationCount] = {3, 7, 11};
// Per station: 45 four-byte tags (read in batches of 20, 20 and 5 more
// with the rest), then three Booleans and three Integers.
constexpr int kWide = 45;
constexpr int kTags = kWide + 6;
// Imported with the others but never polled: its import, of 12 tags, often
// gets through the faults, which one of 51 seldom does.
constexpr uint8_t kSmall = 20;
constexpr int kSmallTags = 12;

struct Counts {
  uint64_t queued = 0, acknowledged = 0, replaced = 0, lost = 0;
  uint64_t false_acks = 0, foreign = 0, foreign_in_station = 0;
  uint64_t imports = 0, imports_failed = 0, imports_wrong = 0;
  uint64_t variables_wrong = 0, values_checked = 0, values_looked = 0;
  uint64_t requests = 0;
};

// Every 15th wide tag is a Float, the others Timers.
int TypeOf(int i) { return i < kWide ? (i % 15 == 14 ? 3 : 2) : i < kWide + 3 ? 0 : 1; }
int WidthOf(int type) { return type == 0 ? 1 : type == 1 ? 2 : 4; }
uint16_t AddrOf(int i) { return uint16_t(0x0100 + 8 * i); }
std::string NameOf(int i) { return "Tag" + std::to_string(i) + "_t" + std::to_string(TypeOf(i)); }

// A value names its station and its tag among those of its width in its
// head (8 bits of a wide value, 4 of a narrow one), and its place in the
// tag's rising sequence in the rest. No wide value is a NaN.
int HeadBits(int i) { return WidthOf(TypeOf(i)) == 4 ? 8 : 4; }
uint32_t Head(int station, int i) {
  const int index = i < kWide ? i : (i - kWide) % 3;
  return uint32_t(station) << (HeadBits(i) - 2) | uint32_t(index);
}
uint32_t Encode(int station, int i, uint32_t seq) {
  const int bits = 8 * WidthOf(TypeOf(i)), rest = bits - HeadBits(i);
  return Head(station, i) << rest | (seq & ((1u << rest) - 1));
}
bool Mine(uint32_t v, int station, int i) {
  return v >> (8 * WidthOf(TypeOf(i)) - HeadBits(i)) == Head(station, i);
}
uint32_t SeqOf(uint32_t v, int i) {
  const int rest = 8 * WidthOf(TypeOf(i)) - HeadBits(i);
  return v & ((1u << rest) - 1);
}

zsim::StationDef Layout(int station, uint8_t addr, int tags = kTags) {
  zsim::StationDef def{addr, {}};
  for (int i = 0; i < tags; ++i)
    def.tags.push_back({NameOf(i), zsim::Type(TypeOf(i)), AddrOf(i), Encode(station, i, 0)});
  return def;
}

// The two late-station models: `late` misses what the line carries while
// it is late, `busy` queues it and answers it in order afterwards. `noisy`
// loses 1 % of the requests and damages a byte of 2 % of the replies, with
// a few replies late in either way.
const char* const kModels[] = {"late", "busy", "noisy"};

void AddNoise(zsim::Simulator& sim) {
  const char* rules[] = {"drop@chance=0.01", "flip=1@chance=0.02", "late=250@chance=0.001",
                         "busy=250@chance=0.001"};
  for (int s = 0; s <= kStationCount; ++s)
    for (const char* r : rules)
      sim.AddFault(s < kStationCount ? kStations[s] : kSmall, zsim::ParseFault(r));
}

// Replies late by 1.2 to 12 times their read time (26 ms for a write's
// acknowledgement, 107 ms for a read of 20 wide tags) on about 5 % of the
// requests; the other faults as their names say.
const char* const kLateness[] = {"35", "70", "130", "250", "500", "900", "1250"};

void AddFaults(zsim::Simulator& sim, const std::string& model) {
  if (model == "noisy") return AddNoise(sim);
  const char* kinds[] = {"silent",       "drop",       "cut=5",    "bad-head-sum",
                         "bad-data-sum", "wrong-code", "noise=30", "preamble=1",
                         "preamble=5"};
  for (int s = 0; s <= kStationCount; ++s) {
    const uint8_t addr = s < kStationCount ? kStations[s] : kSmall;
    for (const char* ms : kLateness)
      sim.AddFault(addr, zsim::ParseFault(model + "=" + ms + "@chance=0.007"));
    for (const char* k : kinds)
      sim.AddFault(addr, zsim::ParseFault(std::string(k) + "@chance=0.004"));
    const std::string other = "other=" + std::to_string(kStations[(s + 1) % kStationCount]);
    sim.AddFault(addr, zsim::ParseFault(other + "@chance=0.004"));
  }
}

std::atomic<uint64_t> walks{0};

// On the poll thread before each send, whether or not it goes out: the
// first read batch of the first station is one walk of the poll thread
// (read entries are three bytes each, write entries more).
void CountWalk() {
  const auto& b = zentrik::PollBatch;
  if (b.BatchLen == 3 * b.BatchCount && b.BatchTeg[0] == 0) ++walks;
}

// A cycle counts when that batch reached the station: a walk that skips
// the station, waiting for its late replies, is no cycle of its own.
uint64_t CyclesSeen(zsim::Simulator& sim, Counts& c) {
  uint64_t n = 0;
  const auto log = sim.Log();
  c.requests += log.size();
  for (const zsim::Exchange& e : log) {
    const auto& r = e.request;
    n += r.size() > 13 && r[5] == 0xC1 && r[6] == kStations[0] && r[11] == 4 &&
         r[12] == uint8_t(AddrOf(0)) && r[13] == uint8_t(AddrOf(0) >> 8);
  }
  sim.ClearLog();
  return n;
}

struct Tag {
  int station, i, teg;
  uint32_t seq = 0;            // of the newest value queued
  bool pending = false;        // queued and not seen acknowledged
  uint32_t value = 0;          // the newest value queued
  uint32_t client = 0;         // the registered variable (widest form)
  uint8_t flag = 0;
};

void Queue(Tag& t) {
  switch (TypeOf(t.i)) {
    case 0: WriteBoolean(t.teg, int32_t(t.value)); break;
    case 1: WriteInteger(t.teg, int32_t(t.value)); break;
    case 2: WriteTimer(t.teg, int32_t(t.value)); break;
    default: WriteFloat(t.teg, std::bit_cast<float>(t.value)); break;
  }
}

uint32_t Getter(int teg, int type) {
  switch (type) {
    case 0: return uint32_t(ValTegBoolean(teg));
    case 1: return uint32_t(ValTegInteger(teg));
    case 2: return uint32_t(ValTegTimer(teg));
    default: return std::bit_cast<uint32_t>(ValTegFloatVB(teg));
  }
}

void Register(Tag& t) {
  void* v = &t.client;
  switch (TypeOf(t.i)) {
    case 0: SetAddrValBoolean(t.teg, static_cast<unsigned char*>(v)); break;
    case 1: SetAddrValInteger(t.teg, static_cast<int16_t*>(v)); break;
    case 2: SetAddrValTimer(t.teg, static_cast<int32_t*>(v)); break;
    default: SetAddrValFloat(t.teg, static_cast<float*>(v)); break;
  }
  SetAddrValBad(t.teg, &t.flag);
}

void WriteProject(const std::vector<uint8_t>& image) {
  std::ofstream("Sorvik.con", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

std::vector<uint8_t> Image() {
  std::vector<uint8_t> b(zentrik::kImageSize);
  zentrik::EncodeImage(b.data());
  return b;
}

// Conf_Kon and New_Grop of every station into empty tables; a success must
// hold exactly the station's tags.
void ImportRound(Counts& c) {
  WriteProject(std::vector<uint8_t>(zentrik::kImageSize, 0));
  LoadFile();
  for (int s = 0; s <= kStationCount; ++s) {
    const uint8_t addr = s < kStationCount ? kStations[s] : kSmall;
    const int count = s < kStationCount ? kTags : kSmallTags;
    if (Conf_Kon(addr) != 1 && Conf_Kon(addr) != 1) {
      ++c.imports_failed;
      continue;
    }
    if (Size_Teg() != count || Offset_Teg() != 0x1000) {
      ++c.imports_wrong;
      continue;
    }
    const int first = GetAllSizeTeg();
    if (New_Grop(addr) != 0) {
      ++c.imports_failed;
      continue;
    }
    ++c.imports;
    bool same = GetAllSizeTeg() == first + count;
    for (int i = 0; same && i < count; ++i) {
      const int t = first + i;
      unsigned char name[17];
      same = StringNameTeg(t, name) == int(NameOf(i).size()) &&
             NameOf(i) == reinterpret_cast<char*>(name) && GetTegType(t) == TypeOf(i) &&
             zentrik::TegAddr[t] == AddrOf(i) && zentrik::TegKon[t] == addr;
    }
    if (!same) ++c.imports_wrong;
  }
}

// Looks at every tag once: values read as good, acknowledgements, and,
// unless the run is ending, the next write. Runs on the client's thread
// while the poll thread runs.
void Look(zsim::Simulator& sim, std::vector<Tag>& tags, Counts& c, std::mt19937_64& rng,
          bool write) {
  for (Tag& t : tags) {
    const int type = TypeOf(t.i);
    ++c.values_looked;
    if (ValTegBad(t.teg) == 1) {
      const uint32_t v = Getter(t.teg, type);
      ++c.values_checked;
      // A 32-bit value never runs ahead of the writes either.
      const bool ahead = WidthOf(type) == 4 && SeqOf(v, t.i) > t.seq;
      if (!Mine(v, t.station, t.i) || ahead) ++c.foreign;
    }
    if (t.pending && GetWriteTeg(t.teg) == 1) {
      const uint32_t held = sim.Peek(kStations[t.station], AddrOf(t.i), WidthOf(type));
      if (held != t.value) ++c.false_acks;
      ++c.acknowledged;
      t.pending = false;
    }
    // Mostly a new value once the last one is in; now and then one that
    // replaces a write still on its way.
    if (write && (!t.pending || rng() % 512 == 0)) {
      if (t.pending) ++c.replaced;
      t.value = Encode(t.station, t.i, ++t.seq);
      t.pending = true;
      ++c.queued;
      Queue(t);
    }
  }
}

bool Settled(zsim::Simulator& sim, const std::vector<Tag>& tags) {
  for (const Tag& t : tags) {
    if (t.pending && GetWriteTeg(t.teg) != 1) return false;
    if (ValTegBad(t.teg) != 1 || Getter(t.teg, TypeOf(t.i)) != t.value) return false;
    if (sim.Peek(kStations[t.station], AddrOf(t.i), WidthOf(TypeOf(t.i))) != t.value)
      return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zentrik_soak --cycles N | --seconds S [--seed N] [--model late|busy]\n");
  return 2;
}

// The mean lateness of a model's late replies, in seconds.
double MeanLate(const std::string& model) {
  if (model == "noisy") return 0.25;
  double sum = 0;
  for (const char* ms : kLateness) sum += std::atof(ms);
  return sum / 1000 / double(std::size(kLateness));
}

// What the faults must cost: each reply that a read does not ask for again
// loses its batch one cycle, and a damaged one that is asked for again
// only when its retry is damaged too; a late reply keeps its station's
// tags from being read for as long as it is late.
double Ideal(const Counts& c, const std::map<std::string, uint64_t>& faults,
             const std::string& model, double secs) {
  if (c.requests == 0 || secs <= 0) return 0;
  double lost = 0, retried = 0, late = 0;
  for (const auto& [kind, k] : faults) {
    if (kind == "late" || kind == "busy") {
      late += double(k) * MeanLate(model) / secs / kStationCount;
      continue;
    }
    const bool again = kind == "bad-head-sum" || kind == "bad-data-sum" || kind == "flip" ||
                       kind == "preamble";
    (again ? retried : lost) += double(k) / double(c.requests);
  }
  return std::max(0.0, 1 - lost - retried * retried - late);
}

void Print(const std::string& model, const Counts& c, uint64_t n, uint64_t w, double secs,
           const std::map<std::string, uint64_t>& faults, double good, double ideal) {
  std::printf("model %s\n", model.c_str());
  std::printf("cycles                      %llu in %.0f s\n", (unsigned long long)n, secs);
  std::printf("walks of the poll thread    %llu\n", (unsigned long long)w);
  uint64_t faulted = 0;
  for (const auto& [kind, k] : faults) {
    std::printf("fault %-22s%llu\n", kind.c_str(), (unsigned long long)k);
    faulted += k;
  }
  std::printf("requests faulted            %llu\n", (unsigned long long)faulted);
  auto row = [](const char* what, uint64_t k) {
    std::printf("%-28s%llu\n", what, (unsigned long long)k);
  };
  row("writes queued", c.queued);
  row("writes acknowledged", c.acknowledged);
  row("writes replaced unanswered", c.replaced);
  row("writes lost", c.lost);
  row("false acknowledgements", c.false_acks);
  row("good values checked", c.values_checked);
  std::printf("%-28s%.1f %% (ideal %.1f %%)\n", "tags good", 100 * good, 100 * ideal);
  row("foreign values", c.foreign);
  row("foreign values in stations", c.foreign_in_station);
  row("imports good", c.imports);
  row("imports failed", c.imports_failed);
  row("imports wrong", c.imports_wrong);
  row("client variables wrong", c.variables_wrong);
}

bool Clean(const Counts& c) {
  return c.lost == 0 && c.false_acks == 0 && c.foreign == 0 && c.foreign_in_station == 0 &&
         c.imports_wrong == 0 && c.variables_wrong == 0;
}

std::map<std::string, uint64_t> Minus(std::map<std::string, uint64_t> a,
                                      const std::map<std::string, uint64_t>& b) {
  for (const auto& [kind, k] : b) a[kind] -= k;
  std::erase_if(a, [](const auto& kv) { return kv.second == 0; });
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t want_cycles = 0, seconds = 0, seed = 1;
  std::vector<std::string> models(std::begin(kModels), std::end(kModels));
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const uint64_t n = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--cycles") want_cycles = n;
    else if (a == "--seconds") seconds = n;
    else if (a == "--seed") seed = n;
    else if (a == "--model" && std::count(models.begin(), models.end(), argv[i + 1]) == 1)
      models = {argv[i + 1]};
    else return Usage();
  }
  if (argc % 2 == 0 || (want_cycles == 0) == (seconds == 0)) return Usage();

  char dir[] = "/tmp/zentrik-soak-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  zsim::Simulator sim({.baud = 0, .turnaround_us = 2000, .seed = seed});
  for (int s = 0; s < kStationCount; ++s) sim.AddStation(Layout(s, kStations[s]));
  sim.AddStation(Layout(0, kSmall, kSmallTags));
  sim.Start();
  setenv("ZENTRIK_COM1", sim.SlavePath().c_str(), 1);
  if (Ini_COM(1, 115200) != 1) {
    std::fprintf(stderr, "zentrik_soak: Ini_COM failed, ErrorCode %d\n", ErrorCode());
    return 1;
  }
  // The polled tables, built on a healthy line and kept in a file.
  for (uint8_t addr : kStations)
    if (Conf_Kon(addr) != 1 || New_Grop(addr) != 0) return 1;
  const std::vector<uint8_t> project = Image();
  std::vector<Tag> tags;
  for (int s = 0; s < kStationCount; ++s)
    for (int i = 0; i < kTags; ++i) tags.push_back({s, i, s * kTags + i});
  for (Tag& t : tags) Register(t);
  zentrik::BeforeBatchSend = CountWalk;
  std::mt19937_64 rng(seed);
  bool ok = true;

  for (const std::string& model : models) {
    Counts c;
    const auto faults_before = sim.FaultCounts();
    AddFaults(sim, model);
    uint64_t cycles = 0;
    walks = 0;
    sim.ClearLog();
    SetTimeOut(0);
    StartThread(0);
    const auto start = Clock::now();
    // Imports at cycle 50 and then every 1000 cycles.
    uint64_t next_import = 50, next_period = 200;
    auto done = [&] {
      return want_cycles > 0 ? cycles >= want_cycles
                             : Clock::now() - start >= std::chrono::seconds(seconds);
    };
    while (!done()) {
      Look(sim, tags, c, rng, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      cycles += CyclesSeen(sim, c);
      // Of every 200 cycles, 20 at a period of 300 ms and the rest at 0.
      if (cycles >= next_period) {
        const bool slow = next_period % 200 == 0;
        SetTimeOut(slow ? 300 : 0);
        next_period += slow ? 20 : 180;
      }
      if (cycles < next_import) continue;
      next_import = next_import / 1000 * 1000 + 1000;
      // Imports run with the poll thread stopped, into empty tables; the
      // polled project comes back from its file with its writes queued anew.
      zentrik::StopPollAndWait();
      ImportRound(c);
      WriteProject(project);
      LoadFile();
      for (Tag& t : tags) {
        Register(t);
        if (t.pending) Queue(t);
      }
      StartThread(0);
    }
    const uint64_t run_cycles = cycles, run_walks = walks;
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const auto faults = Minus(sim.FaultCounts(), faults_before);
    // The share of time good is that of the run, before the line heals.
    const double good =
        c.values_looked ? double(c.values_checked) / double(c.values_looked) : 0.0;
    const double ideal = Ideal(c, faults, model, secs);

    // The line heals; every write must arrive and every value come back.
    for (uint8_t addr : kStations) sim.SetFaults(addr, {});
    sim.SetFaults(kSmall, {});
    SetTimeOut(0);
    const auto heal = Clock::now();
    while (!Settled(sim, tags) && Clock::now() - heal < std::chrono::seconds(20)) {
      Look(sim, tags, c, rng, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    zentrik::StopPollAndWait();
    for (const Tag& t : tags) {
      const int type = TypeOf(t.i), w = WidthOf(type);
      const uint32_t held = sim.Peek(kStations[t.station], AddrOf(t.i), w);
      if (held != t.value) ++c.lost;
      if (!Mine(held, t.station, t.i)) ++c.foreign_in_station;
      uint32_t client = 0;
      std::memcpy(&client, &t.client, size_t(w));
      if (client != Getter(t.teg, type) || t.flag != ValTegBad(t.teg)) ++c.variables_wrong;
    }
    Print(model, c, run_cycles, run_walks, secs, faults, good, ideal);
    // Nothing wrong counts only where the model's faults came and the
    // values and writes were checked.
    const char* kind = model == "noisy" ? "drop" : model.c_str();
    const auto hit = faults.find(kind);
    ok = ok && Clean(c) && run_cycles > 0 && hit != faults.end() && hit->second > 0 &&
         c.acknowledged > 0 && c.values_checked > 0;
  }
  zentrik::BeforeBatchSend = nullptr;
  Exit_COM();
  sim.Stop();
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  std::remove("Sorvik.con");
  rmdir(dir);
  return ok ? 0 : 1;
}
