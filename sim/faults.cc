// Fault rules as text: the command line's --fault and the station file's
// "fault" lines, and the trace's account of what a request met.
#include <charconv>
#include <sstream>
#include <stdexcept>

#include "sim/simulator.h"

namespace zsim {
namespace {

// The whole of `arg` must be one decimal number: "12x" stops short of the end, and an overflow
// sets `ec`, so both are refused like a number out of range.
int Count(const std::string& kind, const std::string& arg, int lo, int hi) {
  int n = 0;
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
  if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size() || n < lo || n > hi)
    throw std::invalid_argument(kind + " wants a number from " + std::to_string(lo) + " to " +
                                std::to_string(hi) + ", not '" + arg + "'");
  return n;
}

void Apply(Faults& f, const std::string& item) {
  // Without '=' the first substr takes the whole item and `arg` is empty, so a bare "late" fails
  // in Count.
  const size_t eq = item.find('=');
  const std::string kind = item.substr(0, eq);
  const std::string arg = eq == std::string::npos ? "" : item.substr(eq + 1);
  const bool flag = kind == "silent" || kind == "drop" || kind == "bad-head-sum" ||
                    kind == "bad-data-sum" || kind == "wrong-code";
  // Tests for the '=' itself, as "drop=" also leaves `arg` empty.
  if (flag && eq != std::string::npos) throw std::invalid_argument(kind + " takes no value");
  if (kind == "silent") f.silent = true;
  else if (kind == "drop") f.drop = true;
  else if (kind == "bad-head-sum") f.bad_head_sum = true;
  else if (kind == "bad-data-sum") f.bad_data_sum = true;
  else if (kind == "wrong-code") f.wrong_code = true;
  else if (kind == "late") f.late_ms = Count(kind, arg, 1, 60000);
  else if (kind == "busy") f.busy_ms = Count(kind, arg, 1, 60000);
  else if (kind == "preamble") f.preamble = Count(kind, arg, 1, 5);
  else if (kind == "cut") f.cut = Count(kind, arg, 1, 600);
  else if (kind == "noise") f.noise = Count(kind, arg, 1, 600);
  else if (kind == "flip") f.flip = Count(kind, arg, 1, 600);
  else if (kind == "other") f.other = Count(kind, arg, 0, 255);
  else throw std::invalid_argument("unknown fault '" + kind + "'");
}

}  // namespace

// "late=120,drop@every=3" splits at the '@': both faults go into one rule, and `when.every`
// becomes 3.
FaultRule ParseFault(const std::string& text) {
  FaultRule rule;
  const size_t at = text.find('@');
  std::istringstream items(text.substr(0, at));
  int n = 0;
  // An empty item between two commas reaches Apply and is refused as unknown. A kind given twice
  // keeps its last value.
  for (std::string item; std::getline(items, item, ','); ++n) Apply(rule.faults, item);
  if (n == 0) throw std::invalid_argument("no fault in '" + text + "'");
  // With no '@' part, `when` keeps its defaults.
  if (at == std::string::npos) return rule;
  const std::string when = text.substr(at + 1);
  if (when.starts_with("every=")) {
    rule.when.every = Count("every", when.substr(6), 1, 1000000);
  } else if (when.starts_with("chance=")) {
    const std::string p = when.substr(7);
    double c = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), c);
    // Written as a negated range so that "nan", which from_chars accepts, is refused too.
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || !(c > 0 && c <= 1))
      throw std::invalid_argument("chance wants a probability in (0, 1], not '" + p + "'");
    rule.when.chance = c;
  } else {
    throw std::invalid_argument("after @ comes every=N or chance=P, not '" + when + "'");
  }
  return rule;
}

// Joins the active faults in ParseFault's own syntax, in a fixed order and without the '@' part.
std::string Describe(const Faults& f) {
  std::string out;
  // A negative `arg` means a kind without a value; 0 is printed, as in "other=0".
  auto add = [&](bool on, const char* kind, int arg = -1) {
    if (!on) return;
    if (!out.empty()) out += ',';
    out += kind;
    if (arg >= 0) out += '=' + std::to_string(arg);
  };
  add(f.silent, "silent");
  add(f.drop, "drop");
  add(f.late_ms > 0, "late", f.late_ms);
  add(f.busy_ms > 0, "busy", f.busy_ms);
  add(f.bad_head_sum, "bad-head-sum");
  add(f.bad_data_sum, "bad-data-sum");
  // 4 is the healthy length, kFullPreamble, so preamble=4 is no fault to report.
  add(f.preamble != 4, "preamble", f.preamble);
  add(f.cut > 0, "cut", f.cut);
  add(f.wrong_code, "wrong-code");
  add(f.noise > 0, "noise", f.noise);
  add(f.flip > 0, "flip", f.flip);
  // Station 0 is a valid address, so only a negative value can mean that this fault is off.
  add(f.other >= 0, "other", f.other);
  return out;
}

}  // namespace zsim
