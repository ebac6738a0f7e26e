/*
 * Keeps the samples in a ring: the times and every tag's column share slot numbers, and Slot turns
 * a tick's age order into a slot. A sampling pass calls SetTags, then Tick, then Set for each good
 * value, since Set reaches only the newest tick.
 */
#include "trend_history.h"

#include <algorithm>
#include <ranges>

QString TrendTagTitle(const TrendTag& tag) {
  return QString::number(tag.station) + u':' + tag.name;
}

void TrendHistory::SetTags(const std::vector<TrendTag>& tags) {
  if (tags == tags_) return;
  tags_.assign(tags.begin(), tags.begin() + std::min<size_t>(tags.size(), kTags));
  for (size_t tag = 0; tag < tags_.size(); ++tag) {
    Column& column = columns_[tag];
    if (column.good.empty()) {
      column.values.resize(kCapacity);
      column.good.resize(kCapacity);
    } else if (column.who == tags_[tag]) {
      continue;
    }
    column.who = tags_[tag];
    // Clearing the flags is enough, as Value reads no number without its flag.
    std::ranges::fill(column.good, 0);
  }
}

void TrendHistory::Tick(int64_t time_ms) {
  if (times_.empty()) times_.resize(kCapacity);
  // A clock set back must not break the order that FirstFrom relies on.
  if (count_ > 0) time_ms = std::max(time_ms, Time(count_ - 1));
  // A tick exactly an hour old stays. Dropping moves only the start, from slot 7999 round to 0.
  while (count_ > 0 && (count_ == kCapacity || Time(0) < time_ms - kKeptMs)) {
    start_ = (start_ + 1) % kCapacity;
    --count_;
  }
  const int slot = Slot(count_++);
  ++taken_;
  times_[slot] = time_ms;
  // Columns of tags no longer listed are cleared too, or a returning tag would show old values at
  // new times.
  for (Column& column : columns_)
    if (!column.good.empty()) column.good[slot] = 0;
}

void TrendHistory::Set(int32_t tag, double value) {
  if (tag < 0 || tag >= static_cast<int32_t>(tags_.size()) || count_ == 0) return;
  Column& column = columns_[tag];
  const int slot = Slot(count_ - 1);
  column.values[slot] = value;
  column.good[slot] = 1;
}

std::optional<double> TrendHistory::Value(int32_t tag, int i) const {
  if (tag < 0 || tag >= static_cast<int32_t>(tags_.size())) return std::nullopt;
  const Column& column = columns_[tag];
  // The caller keeps i within 0 and Count() - 1.
  if (!column.good[Slot(i)]) return std::nullopt;
  return column.values[Slot(i)];
}

int TrendHistory::FirstFrom(int64_t time_ms) const {
  const auto ticks = std::views::iota(0, count_);
  const auto first = std::ranges::partition_point(ticks, [&](int i) { return Time(i) < time_ms; });
  return static_cast<int>(first - ticks.begin());
}
