// A tag's samples over the time shown, as the runs of points a chart
// draws: a run ends where a value was not good or the monitor was not
// sampling, so that such a stretch shows as a gap, never as a zero.
#pragma once

#include <QList>
#include <QPointF>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "trend_history.h"

struct TrendLines {
  // x in milliseconds since the epoch.
  std::vector<QList<QPointF>> runs;
  // Range of the values in the runs; low > high when there are none.
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
};

// Ticks further apart than this were not taken in one monitor run: the
// line breaks between them.
constexpr int64_t kTrendBreakMs = 2000;

// One tag's samples in buckets of a fixed length counted from the epoch,
// each kept as its least and greatest value (in their order) as ticks
// arrive, so that the points drawn follow the chart's width, not the hour
// held, and a new tick costs one bucket, not the span. A bucket with a
// value that was not good is a gap. `steps` draws the value held until the
// next sample, as for a Boolean. A run of one sample holds its point twice
// so that it draws as a dot.
class TrendTrace {
 public:
  TrendTrace(int32_t tag, bool steps) : tag_(tag), steps_(steps) {}

  // Takes the ticks up to `to` not taken yet and leaves out those before
  // `from`. Reads the span afresh only for a new bucket length, a start
  // moved back or ticks that left the history unseen.
  void Follow(const TrendHistory& history, int64_t from, int64_t to, int64_t bucket_ms);
  int64_t BucketMs() const { return bucket_ms_; }
  TrendLines Lines() const;

 private:
  struct Bucket {
    int64_t index = 0;
    int64_t first = 0;  // time of its first tick
    QPointF least, greatest;
    bool seen = false;    // a good value
    bool bad = false;     // a value that was not good, or a pause within
    bool breaks = false;  // the monitor paused before it
    void Add(int64_t time, std::optional<double> value);
  };

  // The ticks of the first bucket from `from` on, up to the last one taken.
  void Refill(const TrendHistory& history, int64_t from);

  const int32_t tag_;
  const bool steps_;
  int64_t bucket_ms_ = 0;
  int64_t from_ = 0;
  // The next tick to take, counted as TrendHistory::Taken counts.
  int64_t next_ = 0;
  std::optional<int64_t> last_;  // time of the last tick taken
  std::deque<Bucket> buckets_;
};
