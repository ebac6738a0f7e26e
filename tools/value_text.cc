#include "value_text.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "args.h"
#include "zentrik/zentrik.h"

namespace ztool {
namespace {

std::string FloatText(float f) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, end);
}

Field FloatField(float f) {
  // JSON has no number for these; they go as text.
  if (!std::isfinite(f)) return Field::Text(FloatText(f));
  return Field::Number(FloatText(f));
}

}  // namespace

Value ParseValue(int type, std::string_view text, std::string_view what) {
  const std::string bad = std::string(what) + ": '" + std::string(text) + "'";
  Value v{type};
  switch (type) {
    case 0:
      if (text == "true" || text == "1") v.integer = 1;
      else if (text == "false" || text == "0") v.integer = 0;
      else throw UsageError(bad + " is not a Boolean (true or false)");
      return v;
    case 1:
      v.integer = int32_t(Number(text, INT16_MIN, INT16_MAX, what));
      return v;
    case 2:
      v.integer = int32_t(Number(text, INT32_MIN, INT32_MAX, what));
      return v;
    case 3: {
      const char *end = text.data() + text.size();
      auto [stop, ec] = std::from_chars(text.data(), end, v.real);
      if (text.empty() || stop != end || ec == std::errc::invalid_argument)
        throw UsageError(bad + " is not a number");
      if (ec == std::errc::result_out_of_range || !std::isfinite(v.real))
        throw UsageError(bad + " is out of the range of a Float");
      return v;
    }
  }
  throw UsageError(std::string(what) + ": the tag's type cannot be written");
}

Field ValueField(uint32_t bits, int type) {
  switch (type) {
    case 0: return Field::Bool(bits != 0);
    case 1: return Field::Int(int16_t(bits));
    case 2: return Field::Int(int32_t(bits));
    case 3: return FloatField(std::bit_cast<float>(bits));
  }
  return Field::Null();
}

Field ValueField(const Value &v) {
  switch (v.type) {
    case 0: return Field::Bool(v.integer != 0);
    case 3: return FloatField(v.real);
    default: return Field::Int(v.integer);
  }
}

void QueueWrite(int teg, const Value &v) {
  switch (v.type) {
    case 0: WriteBoolean(teg, v.integer); break;
    case 1: WriteInteger(teg, v.integer); break;
    case 2: WriteTimer(teg, v.integer); break;
    case 3: WriteFloat(teg, v.real); break;
  }
}

}  // namespace ztool
