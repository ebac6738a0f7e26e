/*
 * Turns typed text into a tag value or a whole number in stages. The UTF-8 is decoded to code
 * points and trimmed; Truth matches Boolean words, while Scan checks a number's grammar and
 * rewrites it in plain ASCII for from_chars. Whole and Real then convert and check the range. The
 * caller's variable is written only when the result is kValue.
 */
#include "value_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "utf8.h"

namespace zentrik {
namespace {

constexpr char32_t kNoBreakSpace = 0xA0, kNarrowNoBreakSpace = 0x202F, kMinusSign = 0x2212;

// The code points of valid UTF-8; nothing for anything else.
std::optional<std::u32string> Decode(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text.substr(i));
    if (n == 0) return std::nullopt;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    // The mask strips the length bits of the lead byte: for two bytes 0x7F >> 2 is 0x1F, so D0 B8
    // gives 0x10 << 6 | 0x38 = U+0438.
    char32_t c = n == 1 ? byte(0) : byte(0) & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (byte(k) & 0x3F);
    out += c;
    i += n;
  }
  return out;
}

bool Blank(char32_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == kNoBreakSpace ||
         c == kNarrowNoBreakSpace;
}
// Between groups of three digits.
bool GroupSeparator(char32_t c) { return c == ' ' || c == kNoBreakSpace || c == kNarrowNoBreakSpace; }
bool Digit(char32_t c) { return c >= '0' && c <= '9'; }

// Text of blanks alone becomes empty, which neither Truth nor Scan accepts.
std::u32string Trimmed(std::u32string s) {
  size_t from = 0, to = s.size();
  while (from < to && Blank(s[from])) ++from;
  while (to > from && Blank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

// ASCII and the Russian alphabet in lower case.
char32_t Lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // The capitals from А to Я lie 32 below their small letters; Ё stands outside that run and is
  // mapped by itself.
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c == 0x401) return 0x451;
  return c;
}

std::optional<bool> Truth(const std::u32string &text) {
  std::u32string lower;
  for (char32_t c : text) lower += Lower(c);
  for (const char32_t *word : {U"true", U"истина", U"да", U"1"})
    if (lower == word) return true;
  for (const char32_t *word : {U"false", U"ложь", U"нет", U"0"})
    if (lower == word) return false;
  return std::nullopt;
}

// A number as the grammar has it, in ASCII for from_chars: "-1500.25e3".
struct Number {
  std::string text;
  bool fraction = false;  // a separator or an exponent came
};

// Stops at the first character that does not fit, and the final test of `i` then refuses the text.
std::optional<Number> Scan(const std::u32string &s, bool allow_fraction) {
  Number n;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == kMinusSign)) {
    // from_chars takes no leading plus, so it is dropped; the typographic minus becomes the ASCII
    // one.
    if (s[i] != '+') n.text += '-';
    ++i;
  }
  // Whole part: digits, or groups of three after a first of one to three.
  size_t group = 0;
  // Once one separator has come, every group must have exactly three digits. "1 500" passes; "1500
  // 000" stops at the blank because four digits precede it, and "1 50" fails the check after the
  // loop.
  bool grouped = false;
  while (i < s.size()) {
    if (Digit(s[i])) {
      n.text += char(s[i++]);
      ++group;
    } else if (GroupSeparator(s[i]) && group > 0 && (grouped ? group == 3 : group <= 3)) {
      grouped = true;
      group = 0;
      ++i;
    } else {
      break;
    }
  }
  if (grouped && group != 3) return std::nullopt;
  const bool whole_digits = group > 0;
  bool fraction_digits = false;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    n.fraction = true;
    n.text += '.';
    for (++i; i < s.size() && Digit(s[i]); ++i) {
      n.text += char(s[i]);
      fraction_digits = true;
    }
  }
  // Digits on one side are enough: ",5" and "5," pass, a lone comma does not.
  if (!whole_digits && !fraction_digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    n.fraction = true;
    n.text += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == kMinusSign)) {
      if (s[i] != '+') n.text += '-';
      ++i;
    }
    const size_t digits = i;
    while (i < s.size() && Digit(s[i])) n.text += char(s[i++]);
    // An exponent mark needs digits after it, so "5e" and "5e-" are refused.
    if (i == digits) return std::nullopt;
  }
  if (i != s.size() || (n.fraction && !allow_fraction)) return std::nullopt;
  return n;
}

Reading Whole(const std::u32string &s, int64_t lo, int64_t hi, int64_t *number) {
  const auto n = Scan(s, false);
  if (!n) return Reading::kNotAValue;
  int64_t v = 0;
  const char *end = n->text.data() + n->text.size();
  const auto [stop, ec] = std::from_chars(n->text.data(), end, v);
  // A number too long even for 64 bits is still a number, so it reads as out of range and not as a
  // mistake.
  if (ec == std::errc::result_out_of_range) return Reading::kOutOfRange;
  if (ec != std::errc() || stop != end) return Reading::kNotAValue;
  if (v < lo || v > hi) return Reading::kOutOfRange;
  *number = v;
  return Reading::kValue;
}

// Goes through double, so "1e39" parses but becomes infinite as a float and is out of range.
Reading Real(const std::u32string &s, float *real) {
  const auto n = Scan(s, true);
  if (!n) return Reading::kNotAValue;
  double v = 0;
  const char *end = n->text.data() + n->text.size();
  const auto [stop, ec] = std::from_chars(n->text.data(), end, v);
  if (ec == std::errc::result_out_of_range) return Reading::kOutOfRange;
  if (ec != std::errc() || stop != end) return Reading::kNotAValue;
  // Beyond the largest float once rounded to one.
  if (!std::isfinite(static_cast<float>(v))) return Reading::kOutOfRange;
  *real = static_cast<float>(v);
  return Reading::kValue;
}

}  // namespace

Reading ReadTegValue(int type, std::string_view text, TegValue *value) {
  const auto decoded = Decode(text);
  if (!decoded) return Reading::kNotAValue;
  const std::u32string s = Trimmed(*decoded);
  // Filled in a local copy, so a refused text leaves *value as it was. A type code outside 0..3
  // matches no case and keeps kNotAValue.
  TegValue v{type};
  int64_t whole = 0;
  Reading r = Reading::kNotAValue;
  switch (type) {
    case 0:
      if (const auto truth = Truth(s)) {
        v.integer = *truth ? 1 : 0;
        r = Reading::kValue;
      }
      break;
    case 1:
      // 40000 fits the 64-bit parse but not 16 bits, so it is out of range here and a value for
      // type 2.
      r = Whole(s, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), &whole);
      v.integer = static_cast<int32_t>(whole);
      break;
    case 2:
      r = Whole(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &whole);
      v.integer = static_cast<int32_t>(whole);
      break;
    case 3: r = Real(s, &v.real); break;
  }
  if (r == Reading::kValue) *value = v;
  return r;
}

Reading ReadWholeNumber(std::string_view text, int64_t lo, int64_t hi, int64_t *number) {
  const auto decoded = Decode(text);
  if (!decoded) return Reading::kNotAValue;
  return Whole(Trimmed(*decoded), lo, hi, number);
}

std::string_view BooleanWords() { return "True/False, Истина/Ложь, Да/Нет, 1/0"; }

}  // namespace zentrik
