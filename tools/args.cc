/*
 * Walks argv with one forward-only cursor, next_, and turns text into bounded numbers. Option and
 * Flag both ask AtOption first and advance past an option only on a match, so a caller can try
 * name after name on the same argument. Bad input leaves as UsageError.
 */
#include "args.h"

#include <charconv>

namespace ztool {

Args::Args(int argc, char **argv) : items_(argv + 1, argv + argc) {}

bool Args::AtOption() {
  if (!Done() && !operands_only_ && Peek() == "--") {
    operands_only_ = true;
    ++next_;
  }
  if (Done() || operands_only_) return false;
  const std::string &a = Peek();
  // A lone "-" is an operand, while "-5" counts as an option.
  return a.size() > 1 && a[0] == '-';
}

bool Args::Option(std::string_view name, std::string *value) {
  if (!AtOption()) return false;
  const std::string &a = Peek();
  if (a == name) {
    // The next item is the value even if it starts with a dash.
    if (next_ + 1 == items_.size())
      throw UsageError(std::string(name) + " needs a value");
    next_ += 2;
    *value = items_[next_ - 1];
    return true;
  }
  // The size test keeps the index in range; "--count=" yields an empty value.
  if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
    *value = a.substr(name.size() + 1);
    ++next_;
    return true;
  }
  return false;
}

bool Args::Flag(std::string_view name) {
  if (!AtOption() || Peek() != name) return false;
  ++next_;
  return true;
}

bool Args::Contains(std::string_view word) const {
  for (size_t i = next_; i < items_.size(); ++i) {
    if (items_[i] == "--") return false;
    if (items_[i] == word) return true;
  }
  return false;
}

long long Number(std::string_view text, long long lo, long long hi,
                 std::string_view what) {
  long long n = 0;
  const char *end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, n);
  const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
  // An overflowing number still stops at end, so it passes here and is reported below as out of
  // range.
  if (text.empty() || stop != end || (ec != std::errc() &&
                                      ec != std::errc::result_out_of_range))
    throw UsageError(std::string(what) + ": '" + std::string(text) +
                     "' is not a number (" + range + ")");
  if (ec == std::errc::result_out_of_range || n < lo || n > hi)
    throw UsageError(std::string(what) + ": " + std::string(text) +
                     " is out of range (" + range + ")");
  return n;
}

}  // namespace ztool
