#include "trend_lines.h"

#include <algorithm>
#include <cmath>

namespace {

class Tracer {
 public:
  Tracer(TrendLines& lines, bool steps) : lines_(lines), steps_(steps) {}

  void Add(int64_t time, std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
      bad_ = true;
      return;
    }
    const QPointF point(static_cast<double>(time), *value);
    if (!seen_ || point.y() < least_.y()) least_ = point;
    if (!seen_ || point.y() > greatest_.y()) greatest_ = point;
    seen_ = true;
  }

  // The bucket's points join the run, or the run ends at a gap.
  void EndBucket() {
    if (bad_) {
      EndRun();
    } else if (seen_) {
      const bool least_first = least_.x() <= greatest_.x();
      Append(least_first ? least_ : greatest_);
      if (least_ != greatest_) Append(least_first ? greatest_ : least_);
    }
    seen_ = bad_ = false;
  }

  void EndRun() {
    if (run_.isEmpty()) return;
    if (run_.size() == 1) run_.append(run_.front());
    lines_.runs.push_back(std::move(run_));
    run_ = {};
  }

 private:
  void Append(QPointF point) {
    if (steps_ && !run_.isEmpty() && run_.back().y() != point.y())
      run_.append({point.x(), run_.back().y()});
    run_.append(point);
    lines_.low = std::min(lines_.low, point.y());
    lines_.high = std::max(lines_.high, point.y());
  }

  TrendLines& lines_;
  const bool steps_;
  QList<QPointF> run_;
  QPointF least_, greatest_;
  bool seen_ = false;
  bool bad_ = false;
};

}  // namespace

TrendLines TraceLines(const TrendHistory& history, int32_t tag, int64_t from, int64_t to,
                      double bucket_ms, bool steps) {
  TrendLines lines;
  Tracer tracer(lines, steps);
  bucket_ms = std::max(bucket_ms, 1.0);
  int64_t bucket = -1;
  int64_t last = 0;
  for (int i = history.FirstFrom(from); i < history.Count(); ++i) {
    const int64_t time = history.Time(i);
    if (time > to) break;
    const auto at = static_cast<int64_t>(static_cast<double>(time - from) / bucket_ms);
    const bool pause = bucket >= 0 && time - last > kTrendBreakMs;
    if (bucket >= 0 && at != bucket) {
      tracer.EndBucket();
      if (pause) tracer.EndRun();
    } else if (pause) {
      tracer.Add(time, std::nullopt);
    }
    tracer.Add(time, history.Value(tag, i));
    bucket = at;
    last = time;
  }
  if (bucket >= 0) tracer.EndBucket();
  tracer.EndRun();
  return lines;
}
