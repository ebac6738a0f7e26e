// The samples behind the trend: one timeline of monitor ticks and, per tag,
// the value read at each tick or nothing where it was not good. Every tag
// of the project is sampled, checked in the trend or not, so that checking
// a tag shows its recent past. An hour is kept and never more than
// kCapacity ticks, so memory stays bounded however long the monitor runs.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct TrendTag {
  int32_t station = 0;
  QString name;
  int32_t type = 0;
  bool operator==(const TrendTag&) const = default;
};

// "STATION:NAME", as the legend and the CSV header name a tag.
QString TrendTagTitle(const TrendTag& tag);

class TrendHistory {
 public:
  static constexpr int64_t kKeptMs = 3600 * 1000;
  // An hour of 500 ms ticks, with room for a timer that fires a little early.
  static constexpr int kCapacity = 8000;
  // Tag slots of the library's table.
  static constexpr int32_t kTags = 200;

  // The project's tags by tag index. A slot that now holds another tag
  // drops the old one's samples; the same tag keeps them.
  void SetTags(const std::vector<TrendTag>& tags);
  const std::vector<TrendTag>& Tags() const { return tags_; }

  // Starts a tick at this time (milliseconds since the epoch, UTC); ticks
  // more than an hour older drop out. Every tag reads as not good at the new
  // tick until Set.
  void Tick(int64_t time_ms);
  // The tag's value at the latest tick.
  void Set(int32_t tag, double value);

  int Count() const { return count_; }
  // Ticks started since the history was made, those dropped included: tick
  // i is the (Taken() - Count() + i)-th, so that a reader can tell the ticks
  // it has seen from new ones.
  int64_t Taken() const { return taken_; }
  // Tick i, 0 the oldest held.
  int64_t Time(int i) const { return times_[Slot(i)]; }
  std::optional<double> Value(int32_t tag, int i) const;
  // The first tick at or after the time; Count() when none.
  int FirstFrom(int64_t time_ms) const;

 private:
  struct Column {
    TrendTag who;
    std::vector<double> values;
    std::vector<uint8_t> good;
  };

  int Slot(int i) const { return (start_ + i) % kCapacity; }

  std::vector<TrendTag> tags_;
  std::vector<int64_t> times_;
  int start_ = 0;
  int count_ = 0;
  int64_t taken_ = 0;
  // Indexed by tag; a column gets its storage when a tag first takes it.
  std::vector<Column> columns_ = std::vector<Column>(kTags);
};
