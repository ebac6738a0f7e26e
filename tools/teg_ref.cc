/*
 * Copies the library's group and tag tables into plain structs and finds the one tag a user's text
 * means. Tegs() takes the groups from Grops() first and matches each tag to a group by index
 * range. Resolve() searches only the vector it is given and returns a reference into it, so that
 * vector must outlive the result.
 */
#include "teg_ref.h"

#include <algorithm>
#include <charconv>

#include "args.h"
#include "cp1251.h"
#include "zentrik/zentrik.h"

namespace ztool {
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

std::vector<Grop> Grops() {
  std::vector<Grop> out;
  for (int g = 0; g < GetAllGropTeg(); ++g) {
    Grop r{g, 0, 0, 0, 0};
    r.station = GetInfoGrop(g, &r.aktiv, &r.first, &r.num);
    out.push_back(r);
  }
  return out;
}

std::vector<Teg> Tegs() {
  const std::vector<Grop> grops = Grops();
  std::vector<Teg> out;
  for (int t = 0; t < GetAllSizeTeg(); ++t) {
    int32_t aktiv = 0, len = 0, type = 0, kon = 0;
    unsigned char name[17] = {};
    GetInfoTeg(t, &aktiv, name, &len, &type, &kon);
    Teg teg{t, -1, kon, zentrik::Cp1251ToUtf8(std::string_view(
                            reinterpret_cast<char *>(name), size_t(len))),
            type, false};
    for (const Grop &g : grops) {
      // first and num give a half-open range: first 4 and num 3 hold tags 4, 5 and 6. The loop
      // goes on after a match, so if two ranges overlapped the later group would win.
      if (t >= g.first && t < g.first + g.num) {
        teg.grop = g.index;
        teg.polled = g.aktiv == 1 && aktiv != 0;
      }
    }
    out.push_back(std::move(teg));
  }
  return out;
}

const Teg &Resolve(const std::vector<Teg> &tegs, std::string_view ref) {
  if (AllDigits(ref)) {
    // A number too large for an int leaves i at -1, so it is refused as unknown, like an index
    // past the end.
    int i = -1;
    std::from_chars(ref.data(), ref.data() + ref.size(), i);
    if (i < 0 || size_t(i) >= tegs.size())
      throw UsageError("unknown tag " + Quoted(ref) + ": the project has " +
                       std::to_string(tegs.size()) + " tags");
    return tegs[size_t(i)];
  }
  int station = -1;
  std::string_view name = ref;
  const size_t colon = ref.find(':');
  // A prefix that is not all digits leaves the whole text, colon included, as the name.
  if (colon != std::string_view::npos && AllDigits(ref.substr(0, colon))) {
    const std::string_view s = ref.substr(0, colon);
    // The length is tested first, so std::stoi never meets a number too large for it.
    if (s.size() > 3 || std::stoi(std::string(s)) > 255)
      throw UsageError("unknown station in tag " + Quoted(ref));
    station = std::stoi(std::string(s));
    name = ref.substr(colon + 1);
    if (std::none_of(tegs.begin(), tegs.end(),
                     [&](const Teg &t) { return t.station == station; }))
      throw UsageError("unknown station " + std::to_string(station) +
                       " in tag " + Quoted(ref));
  }
  std::vector<const Teg *> found;
  for (const Teg &t : tegs)
    if (t.name == name && (station < 0 || t.station == station))
      found.push_back(&t);
  if (found.empty()) throw UsageError("unknown tag " + Quoted(ref));
  if (found.size() > 1) {
    std::string which;
    for (const Teg *t : found)
      which += (which.empty() ? "" : ", ") + std::to_string(t->index) + " (" +
               Label(*t) + ")";
    throw UsageError("tag " + Quoted(ref) + " is ambiguous: " + which);
  }
  return *found[0];
}

std::string Label(const Teg &t) {
  return std::to_string(t.station) + ":" + t.name;
}

const char *TypeName(int type) {
  static const char *const kNames[] = {"Boolean", "Integer", "Timer", "Float"};
  return type >= 0 && type < 4 ? kNames[type] : "unknown";
}

}  // namespace ztool
