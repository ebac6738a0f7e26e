/*
 * Models a station as 64 KiB of little-endian memory plus a list of cells that change with time.
 * The constructor lays out descriptors, names and initial values. Handle then dispatches each
 * command; reads and writes first pass through Move, which ages the changing cells up to the
 * caller's `now`, so no clock or thread is needed here. A malformed or oversized request yields
 * nullopt, meaning no reply.
 */
#include "sim/station.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace zsim {
namespace {

constexpr size_t kMemSize = 0x10000;
constexpr size_t kConfigLen = 27;
constexpr uint16_t kFirmware = 0x0100;

void PutLE(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

}  // namespace

int Width(Type t) {
  switch (t) {
    case Type::Boolean: return 1;
    case Type::Integer: return 2;
    case Type::Timer:
    case Type::Float: return 4;
  }
  throw std::invalid_argument("bad tag type");
}

bool Suits(Type t, Change c) {
  switch (c) {
    case Change::None: return true;
    case Change::Toggle: return t == Type::Boolean;
    case Change::Ramp: return t == Type::Integer;
    case Change::Count: return t == Type::Timer;
    case Change::Sine: return t == Type::Float;
  }
  return false;
}

Station::Station(const StationDef& def, int64_t now)
    : mem_(kMemSize), addr_(def.addr), tags_(def.tags.size()), born_(now), moved_(now) {
  auto fail = [&](const std::string& what) {
    throw std::invalid_argument("station " + std::to_string(addr_) + ": " + what);
  };
  if (def.tags.size() > kMaxTags) fail("more than " + std::to_string(kMaxTags) + " tags");
  size_t name_at = kNameArea;
  for (size_t i = 0; i < def.tags.size(); ++i) {
    const TagDef& t = def.tags[i];
    if (t.name.size() > kMaxName) fail("tag name longer than 16 bytes: " + t.name);
    if (!Suits(t.type, t.change)) fail("tag " + t.name + " cannot move that way");
    // Each descriptor takes 8 bytes: name address at 0, tag address at 2, type at 6, the rest
    // zero. Tag 3 has its own at 0x1018.
    uint16_t desc = kDescriptorTable + 8 * i;
    Put(desc, 2, name_at);
    Put(desc + 2, 2, t.addr);
    Put(desc + 6, 1, uint8_t(t.type));
    mem_[name_at] = t.name.size();
    std::copy(t.name.begin(), t.name.end(), &mem_[name_at + 1]);
    name_at += 1 + t.name.size();
  }
  // A second pass, since name_at is final only once every name is stored. A tag must end by 0x1000
  // or start at name_at or later: a 4-byte tag at 0x0FFD would end at 0x1001 and is refused.
  for (const TagDef& t : def.tags) {
    if (t.addr < name_at && t.addr + Width(t.type) > kDescriptorTable)
      fail("tag " + t.name + " overlaps the descriptor table or names");
    Put(t.addr, Width(t.type), t.value);
    if (t.change != Change::None) live_.push_back({t.addr, t.change});
  }
}

std::optional<Reply> Station::Handle(uint8_t cmd, std::span<const uint8_t> data, int64_t now) {
  switch (cmd) {
    case kPing: return Reply{kAck, {}};
    case kConfig: return Reply{kData, Config()};
    case kRead: Move(now); return Read(data);
    // Moving first makes the written value the base from `now` on; otherwise the next Move would
    // add time that passed before the write.
    case kWrite: Move(now); return Write(data);
  }
  return std::nullopt;
}

uint32_t Station::Get(uint16_t addr, int size) const {
  uint32_t v = 0;
  // Goes from the highest address down, so bytes FB FF read as 0xFFFB. The cast wraps addresses
  // past 0xFFFF to 0.
  for (int i = size - 1; i >= 0; --i) v = v << 8 | mem_[uint16_t(addr + i)];
  return v;
}

// Bits of `value` beyond `size` bytes are dropped, which makes a Ramp value wrap at 16 bits.
void Station::Put(uint16_t addr, int size, uint32_t value) {
  for (int i = 0; i < size; ++i, value >>= 8) mem_[uint16_t(addr + i)] = uint8_t(value);
}

void Station::PutBytes(uint16_t addr, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) mem_[addr++] = b;
}

std::vector<uint8_t> Station::Config() const {
  std::vector<uint8_t> c(kConfigLen);
  PutLE(c, 0, kFirmware);
  c[2] = addr_;
  PutLE(c, 4, tags_);
  PutLE(c, 10, kDescriptorTable);
  PutLE(c, 12, kNameArea);
  return c;
}

// Entries of count, address: `count` bytes from there, or for count 0 the
// length-prefixed name stored there.
std::optional<Reply> Station::Read(std::span<const uint8_t> data) const {
  if (data.size() % 3 != 0) return std::nullopt;
  Reply r{kData, {}};
  for (size_t i = 0; i < data.size(); i += 3) {
    uint16_t at = data[i + 1] | data[i + 2] << 8;
    // The + 1 takes in the length byte itself: the name "Pump" gives 5 bytes.
    size_t n = data[i] ? data[i] : mem_[at] + 1;
    for (size_t k = 0; k < n; ++k) r.data.push_back(mem_[uint16_t(at + k)]);
  }
  if (r.data.size() > 0xFFFF) return std::nullopt;
  return r;
}

// Entries of address, size, value; all are checked before any is stored.
std::optional<Reply> Station::Write(std::span<const uint8_t> data) {
  struct Store {
    uint16_t addr;
    int width;
    uint32_t value;
  };
  std::vector<Store> stores;
  for (size_t i = 0; i < data.size();) {
    if (data.size() - i < 3) return std::nullopt;
    uint16_t at = data[i] | data[i + 1] << 8;
    int w = data[i + 2] == 1 ? 1 : data[i + 2] == 2 ? 2 : 4;
    i += 3;
    if (data.size() - i < size_t(w)) return std::nullopt;
    uint32_t v = 0;
    for (int k = w - 1; k >= 0; --k) v = v << 8 | data[i + k];
    stores.push_back({at, w, v});
    i += w;
  }
  for (const Store& s : stores) Put(s.addr, s.width, s.value);
  return Reply{kAck, {}};
}

// Brings live values up to `now`, adding only what changed since the last
// time so a value the master wrote stays the base.
void Station::Move(int64_t now) {
  // Both times count from born_, so parts of a step are not lost between frequent calls: from 400
  // to 600 ms, Ramp adds 600/500 - 400/500 = 1.
  int64_t a = (moved_ - born_) / 1'000'000, b = (now - born_) / 1'000'000;  // ms
  moved_ = now;
  for (const Live& l : live_) {
    switch (l.change) {
      case Change::Toggle:
        // Only an odd number of 2-second boundaries flips the value: 1900 to 4100 ms crosses two
        // and leaves it alone.
        if ((b / 2000 - a / 2000) % 2) Put(l.addr, 1, Get(l.addr, 1) ? 0 : 1);
        break;
      case Change::Ramp: Put(l.addr, 2, Get(l.addr, 2) + uint32_t(b / 500 - a / 500)); break;
      case Change::Count: Put(l.addr, 4, Get(l.addr, 4) + uint32_t(b - a)); break;
      case Change::Sine: {
        float f = std::bit_cast<float>(Get(l.addr, 4));
        f += float(10 * (std::sin(b / 1000.0) - std::sin(a / 1000.0)));
        Put(l.addr, 4, std::bit_cast<uint32_t>(f));
        break;
      }
      case Change::None: break;
    }
  }
}

}  // namespace zsim
