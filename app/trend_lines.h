// A tag's samples over the time shown, as the runs of points a chart
// draws: a run ends where a value was not good or the monitor was not
// sampling, so that such a stretch shows as a gap, never as a zero.
#pragma once

#include <QList>
#include <QPointF>
#include <cstdint>
#include <limits>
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

// The samples from `from` to `to`, at most two points (the least and the
// greatest value, in their order) per bucket of `bucket_ms`, so that the
// points drawn follow the chart's width, not the hour held. A bucket with a
// value that was not good is a gap. `steps` draws the value held until the
// next sample, as for a Boolean. A run of one sample holds its point twice
// so that it draws as a dot.
TrendLines TraceLines(const TrendHistory& history, int32_t tag, int64_t from, int64_t to,
                      double bucket_ms, bool steps);
