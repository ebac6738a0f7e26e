// One simulated station: its memory and how it answers commands.
#ifndef ZENTRIK_SIM_STATION_H
#define ZENTRIK_SIM_STATION_H

#include <optional>
#include <span>
#include <vector>

#include "sim/frame.h"
#include "sim/simulator.h"

namespace zsim {

inline constexpr uint16_t kDescriptorTable = 0x1000;
inline constexpr uint16_t kNameArea = 0x2000;
inline constexpr size_t kMaxTags = (kNameArea - kDescriptorTable) / 8;
inline constexpr size_t kMaxName = 16;

int Width(Type t);
// Whether a tag of this type can move in this way.
bool Suits(Type t, Change c);

class Station {
 public:
  // Lays out the descriptor table, names and values; throws
  // std::invalid_argument when the definition does not fit.
  Station(const StationDef& def, int64_t now);

  // The reply to a request with valid checksums, or nothing when a real
  // station would stay silent.
  std::optional<Reply> Handle(uint8_t cmd, std::span<const uint8_t> data, int64_t now);

  uint32_t Get(uint16_t addr, int size) const;
  void Put(uint16_t addr, int size, uint32_t value);
  void PutBytes(uint16_t addr, std::span<const uint8_t> bytes);

 private:
  struct Live {
    uint16_t addr;
    Change change;
  };
  std::vector<uint8_t> Config() const;
  std::optional<Reply> Read(std::span<const uint8_t> data) const;
  std::optional<Reply> Write(std::span<const uint8_t> data);
  void Move(int64_t now);

  std::vector<uint8_t> mem_;
  uint8_t addr_;
  uint16_t tags_;
  std::vector<Live> live_;
  int64_t born_;   // monotonic ns
  int64_t moved_;  // when the live values were brought up to date
};

}  // namespace zsim

#endif
