/*
 * Carries tag values between text, the library and the output fields, with the type code choosing
 * the path at each step. Text goes through ParseValue() to a Value, which QueueWrite() hands to
 * the write call for its type. For output, ValueField() makes a field from raw bits or from a
 * Value.
 */
#include "value_text.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "args.h"
#include "zentrik/zentrik.h"

namespace ztool {
namespace {

// to_chars writes no terminating zero, so end gives the length. The shortest form of a float fits
// well within 32 characters, so ec needs no test.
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
  const char *const range = type == 1   ? "(-32768..32767)"
                            : type == 2 ? "(-2147483648..2147483647)"
                                        : "(-3.4e38..3.4e38)";
  Value v;
  switch (zentrik::ReadTegValue(type, text, &v)) {
    case zentrik::Reading::kValue: return v;
    case zentrik::Reading::kOutOfRange:
      if (type == 3) throw UsageError(bad + " is out of the range of a Float " + range);
      throw UsageError(std::string(what) + ": " + std::string(text) + " is out of range " + range);
    case zentrik::Reading::kNotAValue: break;
  }
  // Text that is no value of the type ends here; a type outside 0..3 falls past the switch to the
  // last throw.
  switch (type) {
    case 0:
      throw UsageError(bad + " is not a Boolean (" + std::string(zentrik::BooleanWords()) +
                       ", any case)");
    case 1:
    case 2: throw UsageError(bad + " is not a whole number " + range);
    case 3: throw UsageError(bad + " is not a number (e.g. 21.5, 21,5 or 1 500,25)");
  }
  throw UsageError(std::string(what) + ": the tag's type cannot be written");
}

Field ValueField(uint32_t bits, int type) {
  switch (type) {
    case 0: return Field::Bool(bits != 0);
    // Only the low 16 bits count, taken as signed: 0xFFFF becomes -1.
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
