// The delay before the next attempt to reach the broker: 1 s after the
// first failure, doubling up to 30 s, back to 1 s once connected.
#pragma once

#include <algorithm>
#include <chrono>

namespace ztool::mqtt {

class Backoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLongest{30000};

  // The delay to wait now; the one after it is twice as long.
  std::chrono::milliseconds Next() {
    std::chrono::milliseconds d = next_;
    next_ = std::min(next_ * 2, kLongest);
    return d;
  }
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace ztool::mqtt
