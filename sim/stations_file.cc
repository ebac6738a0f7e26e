// Station files: one "station ADDR" line, then its "tag" and "fault" lines.
//   tag NAME TYPE ADDR VALUE [CHANGE]
//   fault KIND[=ARG][,KIND[=ARG]...][@every=N|@chance=P]
#include <bit>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "sim/simulator.h"
#include "sim/station.h"

namespace zsim {
namespace {

// Parses the whole of `s` as decimal, or as hex after 0x, and returns it only if it lies within
// lo..hi. A leading zero does not mean octal: 010 is 10.
template <typename T>
std::optional<T> Number(const std::string& s, T lo, T hi) {
  std::string_view v = s;
  int base = 10;
  if (v.starts_with("0x") || v.starts_with("0X")) {
    v.remove_prefix(2);
    base = 16;
  }
  T n{};
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  // Checking `end` refuses trailing text such as 12abc, and `ec` covers values that overflow T. A
  // bare 0x leaves `v` empty.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi)
    return std::nullopt;
  return n;
}

// The match is exact and case-sensitive; nullopt lets ParseTag quote the bad word in its message.
std::optional<Type> TypeNamed(const std::string& s) {
  if (s == "bool") return Type::Boolean;
  if (s == "int") return Type::Integer;
  if (s == "timer") return Type::Timer;
  if (s == "float") return Type::Float;
  return std::nullopt;
}

std::optional<Change> ChangeNamed(const std::string& s) {
  if (s == "none") return Change::None;
  if (s == "toggle") return Change::Toggle;
  if (s == "ramp") return Change::Ramp;
  if (s == "count") return Change::Count;
  if (s == "sine") return Change::Sine;
  return std::nullopt;
}

// The value as stored: integers in the tag's width (negative ones as two's
// complement), floats as their IEEE bits.
std::optional<uint32_t> Value(const std::string& s, Type t) {
  if (t == Type::Float) {
    float f;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), f);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return std::bit_cast<uint32_t>(f);
  }
  int bits = 8 * Width(t);
  // Integers and timers accept the signed and the unsigned range of their width together: -32768
  // to 65535 for 16 bits. The shifts need int64_t because a timer's upper bound is 2^32 - 1.
  int64_t lo = t == Type::Boolean ? 0 : -(int64_t(1) << (bits - 1));
  int64_t hi = t == Type::Boolean ? 1 : (int64_t(1) << bits) - 1;
  auto n = Number<int64_t>(s, lo, hi);
  if (!n) return std::nullopt;
  // -5 becomes 0xFFFFFFFB here; for an int tag Station::Put then stores just the low two bytes, FB
  // FF.
  return uint32_t(*n);
}

// Reads the rest of a tag line. The type is resolved before the value and the change, because
// Value and Suits depend on it.
TagDef ParseTag(std::istringstream& in) {
  // `change` keeps its default when the field is absent: extraction at the end of the line fails
  // without touching the string.
  std::string name, type, addr, value, change = "none", extra;
  if (!(in >> name >> type >> addr >> value))
    throw std::invalid_argument("expected: tag NAME TYPE ADDR VALUE [CHANGE]");
  in >> change;
  if (in >> extra) throw std::invalid_argument("unexpected '" + extra + "'");
  if (name.size() > kMaxName) throw std::invalid_argument("name longer than 16 bytes: " + name);
  auto t = TypeNamed(type);
  if (!t) throw std::invalid_argument("type must be bool, int, timer or float: " + type);
  auto a = Number<int>(addr, 0, 0xFFFF);
  if (!a) throw std::invalid_argument("bad address: " + addr);
  auto v = Value(value, *t);
  if (!v) throw std::invalid_argument("bad " + type + " value: " + value);
  auto c = ChangeNamed(change);
  if (!c)
    throw std::invalid_argument("change must be none, toggle, ramp, count or sine: " + change);
  if (!Suits(*t, *c)) throw std::invalid_argument(type + " tags cannot " + change);
  return {name, *t, uint16_t(*a), *v, *c};
}

}  // namespace

// A tag or fault line belongs to the nearest station line above it, hence out.back(). The first
// bad line ends the load with runtime_error, so no partial list is returned.
std::vector<StationDef> LoadStations(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error(path + ": cannot open");
  std::vector<StationDef> out;
  std::string line;
  for (int no = 1; std::getline(file, line); ++no) {
    try {
      // Without a '#', find gives npos and substr keeps the whole line. A '#' cuts even inside a
      // word, so tag names cannot contain one.
      std::istringstream in(line.substr(0, line.find('#')));
      std::string word;
      if (!(in >> word)) continue;
      if (word == "station") {
        std::string addr, extra;
        in >> addr;
        auto a = Number<int>(addr, 0, 255);
        if (!a || in >> extra) throw std::invalid_argument("expected: station ADDR (0..255)");
        for (const StationDef& s : out)
          if (s.addr == *a) throw std::invalid_argument("station " + addr + " defined twice");
        out.push_back({uint8_t(*a), {}});
      } else if (word == "tag") {
        if (out.empty()) throw std::invalid_argument("tag before any station");
        out.back().tags.push_back(ParseTag(in));
      } else if (word == "fault") {
        std::string rule, extra;
        if (out.empty()) throw std::invalid_argument("fault before any station");
        if (!(in >> rule) || in >> extra)
          throw std::invalid_argument("expected: fault KIND[=ARG][,...][@every=N|@chance=P]");
        out.back().faults.push_back(ParseFault(rule));
      } else {
        throw std::invalid_argument("unknown keyword '" + word + "'");
      }
    } catch (const std::invalid_argument& e) {
      // Puts the file and line before the parser's bare message, as in plant.txt:3: bad address:
      // 70000.
      throw std::runtime_error(path + ":" + std::to_string(no) + ": " + e.what());
    }
  }
  return out;
}

}  // namespace zsim
