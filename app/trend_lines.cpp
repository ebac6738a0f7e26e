/*
 * Condenses one tag's history into buckets and turns them into runs of points. Follow adds the new
 * ticks and drops old buckets, calling Refill when the start of the view cuts into the first one.
 * Lines then reads the buckets without changing them and leaves the splitting to Runs.
 */
#include "trend_lines.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds down for negative times too: -1 / 1000 gives -1, where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

class Runs {
 public:
  Runs(TrendLines& lines, bool steps) : lines_(lines), steps_(steps) {}

  void Append(QPointF point) {
    // The corner of a step: after (0, 0), the point (500, 1) first adds (500, 0).
    if (steps_ && !run_.isEmpty() && run_.back().y() != point.y())
      run_.append({point.x(), run_.back().y()});
    run_.append(point);
    lines_.low = std::min(lines_.low, point.y());
    lines_.high = std::max(lines_.high, point.y());
  }

  void End() {
    if (run_.isEmpty()) return;
    if (run_.size() == 1) run_.append(run_.front());
    lines_.runs.push_back(std::move(run_));
    run_ = {};
  }

 private:
  TrendLines& lines_;
  const bool steps_;
  QList<QPointF> run_;
};

}  // namespace

void TrendTrace::Bucket::Add(int64_t time, std::optional<double> value) {
  if (!value || !std::isfinite(*value)) {
    bad = true;
    return;
  }
  const QPointF point(static_cast<double>(time), *value);
  // Strict comparisons keep the earliest point on a tie, so a constant bucket has equal extremes
  // and Lines draws it once.
  if (!seen || point.y() < least.y()) least = point;
  if (!seen || point.y() > greatest.y()) greatest = point;
  seen = true;
}

void TrendTrace::Follow(const TrendHistory& history, int64_t from, int64_t to,
                        int64_t bucket_ms) {
  const int64_t held = history.Taken() - history.Count();
  // Positions count from the first tick ever taken, so next_ below held means that ticks were
  // dropped before being read here.
  if (bucket_ms != bucket_ms_ || from < from_ || next_ < held) {
    bucket_ms_ = std::max<int64_t>(bucket_ms, 1);
    buckets_.clear();
    next_ = held;
    last_.reset();
  }
  from_ = from;
  const int64_t first = FloorDiv(from, bucket_ms_);
  while (!buckets_.empty() && buckets_.front().index < first) buckets_.pop_front();
  if (!buckets_.empty() && buckets_.front().first < from) Refill(history, from);

  int i = std::max(static_cast<int>(next_ - held), history.FirstFrom(from));
  for (; i < history.Count(); ++i) {
    const int64_t time = history.Time(i);
    if (time > to) break;
    const int64_t index = FloorDiv(time, bucket_ms_);
    // A pause between buckets only splits the line; one inside a bucket turns the whole bucket
    // into a gap.
    const bool pause = last_ && time - *last_ > kTrendBreakMs;
    if (buckets_.empty() || buckets_.back().index != index) {
      Bucket& fresh = buckets_.emplace_back();
      fresh.index = index;
      fresh.first = time;
      fresh.breaks = pause;
    } else if (pause) {
      buckets_.back().bad = true;
    }
    buckets_.back().Add(time, history.Value(tag_, i));
    last_ = time;
  }
  next_ = std::max(next_, held + i);
}

void TrendTrace::Refill(const TrendHistory& history, int64_t from) {
  const int64_t held = history.Taken() - history.Count();
  Bucket& bucket = buckets_.front();
  const int64_t index = bucket.index;
  bucket = Bucket();
  bucket.index = index;
  std::optional<int64_t> last;
  // Stops at next_ because Follow adds the later ticks itself.
  for (int i = history.FirstFrom(from); held + i < next_; ++i) {
    const int64_t time = history.Time(i);
    if (FloorDiv(time, bucket_ms_) != bucket.index) break;
    if (!last) bucket.first = time;
    if (last && time - *last > kTrendBreakMs) bucket.bad = true;
    bucket.Add(time, history.Value(tag_, i));
    last = time;
  }
  // No taken tick of this bucket is left in view.
  if (!last) buckets_.pop_front();
}

TrendLines TrendTrace::Lines() const {
  TrendLines lines;
  Runs runs(lines, steps_);
  for (const Bucket& bucket : buckets_) {
    if (bucket.breaks || bucket.bad) runs.End();
    if (bucket.bad || !bucket.seen) continue;
    // Extremes go out in time order, so that the line never runs backwards.
    const bool least_first = bucket.least.x() <= bucket.greatest.x();
    runs.Append(least_first ? bucket.least : bucket.greatest);
    if (bucket.least != bucket.greatest) runs.Append(least_first ? bucket.greatest : bucket.least);
  }
  runs.End();
  return lines;
}
