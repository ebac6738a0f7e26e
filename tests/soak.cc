// zentrik_soak: the library polls two stations of one layout through a
// simulator that injects every kind of fault, while queued writes with
// rising values go to every tag, client variables are registered for every
// tag, and imports run now and then. Prints its counts; exits 1 when a
// count that must stay zero is not.
//
//   zentrik_soak --cycles N | --seconds S [--seed N]
#include <stdlib.h>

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
constexpr uint8_t kStations[2] = {3, 7};
constexpr int kTags = 12;  // per station: three of each type

struct Counts {
  uint64_t queued = 0, acknowledged = 0, replaced = 0, lost = 0;
  uint64_t false_acks = 0, foreign = 0, foreign_in_station = 0;
  uint64_t imports = 0, imports_failed = 0, imports_wrong = 0;
  uint64_t variables_wrong = 0, values_checked = 0;
};

int TypeOf(int i) { return i % 4; }
int WidthOf(int type) { return type == 0 ? 1 : type == 1 ? 2 : 4; }
uint16_t AddrOf(int i) { return uint16_t(0x0100 + 8 * i); }
std::string NameOf(int i) { return "Tag" + std::to_string(i) + "_t" + std::to_string(TypeOf(i)); }

// A value names its station (top bit), its tag among those of its type
// (next two bits) and its place in the tag's rising sequence (the rest).
uint32_t Encode(int station, int i, uint32_t seq) {
  const int bits = 8 * WidthOf(TypeOf(i));
  const uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
  const uint32_t head = uint32_t(station) << (bits - 1) | uint32_t(i / 4) << (bits - 3);
  return (head | (seq & ((1u << (bits - 3)) - 1))) & mask;
}
bool Mine(uint32_t v, int station, int i) {
  const int bits = 8 * WidthOf(TypeOf(i));
  return v >> (bits - 3) == (uint32_t(station) << 2 | uint32_t(i / 4));
}

zsim::StationDef Layout(int station) {
  zsim::StationDef def{kStations[station], {}};
  for (int i = 0; i < kTags; ++i)
    def.tags.push_back({NameOf(i), zsim::Type(TypeOf(i)), AddrOf(i), Encode(station, i, 0)});
  return def;
}

// Late replies from just below the read time of a read batch (60 ms) to
// three times it; the others as their names say.
void AddFaults(zsim::Simulator& sim) {
  const char* kinds[] = {"late=55",      "late=90",      "late=130",   "late=180",
                         "silent",       "drop",         "cut=5",      "bad-head-sum",
                         "bad-data-sum", "wrong-code",   "noise=30",   "preamble=1",
                         "preamble=5"};
  for (int s = 0; s < 2; ++s) {
    for (const char* k : kinds)
      sim.AddFault(kStations[s], zsim::ParseFault(std::string(k) + "@chance=0.006"));
    const std::string other = "other=" + std::to_string(kStations[1 - s]);
    sim.AddFault(kStations[s], zsim::ParseFault(other + "@chance=0.006"));
  }
}

std::atomic<uint64_t> cycles{0};

// On the poll thread before each send: a read batch of the first station
// is one cycle (read entries are three bytes each, write entries more).
void CountCycle() {
  const auto& b = zentrik::PollBatch;
  if (b.BatchLen == 3 * b.BatchCount && zentrik::TegKon[b.BatchTeg[0]] == kStations[0])
    ++cycles;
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

// Conf_Kon and New_Grop of both stations into empty tables; a success must
// hold exactly the station's tags.
void ImportRound(Counts& c) {
  WriteProject(std::vector<uint8_t>(zentrik::kImageSize, 0));
  LoadFile();
  for (int s = 0; s < 2; ++s) {
    const uint8_t addr = kStations[s];
    if (Conf_Kon(addr) != 1 && Conf_Kon(addr) != 1) {
      ++c.imports_failed;
      continue;
    }
    if (Size_Teg() != kTags || Offset_Teg() != 0x1000) {
      ++c.imports_wrong;
      continue;
    }
    const int first = GetAllSizeTeg();
    if (New_Grop(addr) != 0) {
      ++c.imports_failed;
      continue;
    }
    ++c.imports;
    bool same = GetAllSizeTeg() == first + kTags;
    for (int i = 0; same && i < kTags; ++i) {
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
    if (ValTegBad(t.teg) == 1) {
      const uint32_t v = Getter(t.teg, type);
      ++c.values_checked;
      // A 32-bit value never runs ahead of the writes either.
      const bool ahead = WidthOf(type) == 4 && (v & 0x1FFFFFFF) > t.seq;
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
  std::fprintf(stderr, "usage: zentrik_soak --cycles N | --seconds S [--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t want_cycles = 0, seconds = 0, seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const uint64_t n = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--cycles") want_cycles = n;
    else if (a == "--seconds") seconds = n;
    else if (a == "--seed") seed = n;
    else return Usage();
  }
  if (argc % 2 == 0 || (want_cycles == 0) == (seconds == 0)) return Usage();

  char dir[] = "/tmp/zentrik-soak-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  zsim::Simulator sim({.baud = 0, .turnaround_us = 2000, .seed = seed});
  for (int s = 0; s < 2; ++s) sim.AddStation(Layout(s));
  sim.Start();
  setenv("ZENTRIK_COM1", sim.SlavePath().c_str(), 1);
  if (Ini_COM(1, 115200) != 1) {
    std::fprintf(stderr, "zentrik_soak: Ini_COM failed, ErrorCode %d\n", ErrorCode());
    return 1;
  }
  Counts c;
  // The polled tables, built on a healthy line and kept in a file.
  for (uint8_t addr : kStations)
    if (Conf_Kon(addr) != 1 || New_Grop(addr) != 0) return 1;
  const std::vector<uint8_t> project = Image();
  std::vector<Tag> tags;
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < kTags; ++i) tags.push_back({s, i, s * kTags + i});
  for (Tag& t : tags) Register(t);

  AddFaults(sim);
  zentrik::BeforeBatchSend = CountCycle;
  SetTimeOut(0);
  StartThread(0);
  std::mt19937_64 rng(seed);
  const auto start = Clock::now();
  uint64_t next_import = 300;
  auto done = [&] {
    return want_cycles > 0 ? cycles >= want_cycles
                           : Clock::now() - start >= std::chrono::seconds(seconds);
  };
  while (!done()) {
    Look(sim, tags, c, rng, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (cycles < next_import) continue;
    next_import += 300;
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

  // The line heals; every write must arrive and every value come back.
  for (uint8_t addr : kStations) sim.SetFaults(addr, {});
  const auto heal = Clock::now();
  while (!Settled(sim, tags) && Clock::now() - heal < std::chrono::seconds(20)) {
    Look(sim, tags, c, rng, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  zentrik::StopPollAndWait();
  zentrik::BeforeBatchSend = nullptr;
  for (const Tag& t : tags) {
    const int type = TypeOf(t.i), w = WidthOf(type);
    const uint32_t held = sim.Peek(kStations[t.station], AddrOf(t.i), w);
    if (held != t.value) ++c.lost;
    if (!Mine(held, t.station, t.i)) ++c.foreign_in_station;
    uint32_t client = 0;
    std::memcpy(&client, &t.client, size_t(w));
    if (client != Getter(t.teg, type) || t.flag != ValTegBad(t.teg)) ++c.variables_wrong;
  }
  Exit_COM();
  sim.Stop();

  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("cycles                      %llu in %.0f s\n", (unsigned long long)cycles.load(),
              secs);
  uint64_t faulted = 0;
  for (const auto& [kind, n] : sim.FaultCounts()) {
    std::printf("fault %-22s%llu\n", kind.c_str(), (unsigned long long)n);
    faulted += n;
  }
  std::printf("requests faulted            %llu\n", (unsigned long long)faulted);
  auto row = [](const char* what, uint64_t n) {
    std::printf("%-28s%llu\n", what, (unsigned long long)n);
  };
  row("writes queued", c.queued);
  row("writes acknowledged", c.acknowledged);
  row("writes replaced unanswered", c.replaced);
  row("writes lost", c.lost);
  row("false acknowledgements", c.false_acks);
  row("good values checked", c.values_checked);
  row("foreign values", c.foreign);
  row("foreign values in stations", c.foreign_in_station);
  row("imports good", c.imports);
  row("imports failed", c.imports_failed);
  row("imports wrong", c.imports_wrong);
  row("client variables wrong", c.variables_wrong);
  const bool ok = c.lost == 0 && c.false_acks == 0 && c.foreign == 0 &&
                  c.foreign_in_station == 0 && c.imports_wrong == 0 && c.variables_wrong == 0 &&
                  cycles > 0;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  std::remove("Sorvik.con");
  rmdir(dir);
  return ok ? 0 : 1;
}
