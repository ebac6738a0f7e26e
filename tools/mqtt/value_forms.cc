/*
 * Converts tag values between their raw 32 bits and text, and gives the current UTC time as text.
 * The type number picks how the bits are read, and it must be the same in both directions for a
 * value to survive the round trip.
 */
#include "value_forms.h"
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>
namespace ztool {
std::string FormatValue(int type, uint32_t bits) {
  switch (type) {
    case 0: return bits & 0xFF ? "true" : "false";
    // Only the low 16 bits count, read as signed: 0x0000FFFF gives -1.
    case 1: return std::to_string(int16_t(bits));
    case 2: return std::to_string(int32_t(bits));
  }
  char buf[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same float, so
  // 0x3FC00000 gives 1.5.
  auto r = std::to_chars(buf, buf + sizeof buf, std::bit_cast<float>(bits));
  return std::string(buf, r.ptr);
}
uint32_t ParseValue(int type, std::string_view t) {
  if (type == 0) {
    if (t == "true" || t == "1") return 1;
    if (t == "false" || t == "0") return 0;
    throw std::invalid_argument("'" + std::string(t) + "' is not a Boolean (true or false)");
  }
  if (type == 3) {
    float f;
    auto [e, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
    // The end pointer must reach the end of the text, or "1.5x" would pass as 1.5. from_chars also
    // accepts "inf" and "nan", which isfinite refuses.
    if (ec != std::errc() || e != t.data() + t.size() || !std::isfinite(f))
      throw std::invalid_argument("'" + std::string(t) + "' is not a Float");
    return std::bit_cast<uint32_t>(f);
  }
  long long v;
  auto [e, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  long long lo = type == 1 ? -32768 : INT32_MIN, hi = type == 1 ? 32767 : INT32_MAX;
  // `ec` is tested first because `v` is not set when the parse fails. The wide type lets 32768 be
  // parsed and then refused for an Integer.
  if (ec != std::errc() || e != t.data() + t.size() || v < lo || v > hi)
    throw std::invalid_argument("'" + std::string(t) + "' is not an " +
                                (type == 1 ? "Integer" : "Timer"));
  return uint32_t(v);
}
std::string UtcNow() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::time_t secs = std::time_t(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
  return buf;
}
}
