// The project's tags as the library holds them, and the ways a user names
// one: its index, a name unique in the project, or STATION:NAME.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ztool {

struct Teg {
  int index;
  int grop;          // -1 when no group holds it
  int station;
  std::string name;  // decoded from Windows-1251
  int type;          // 0 Boolean, 1 Integer, 2 Timer, 3 Float
  bool polled;       // the tag and its group are switched on
};

struct Grop {
  int index;
  int station;
  int aktiv;
  int first;
  int num;
};

std::vector<Grop> Grops();
std::vector<Teg> Tegs();

// The tag `ref` names; throws UsageError for an unknown or ambiguous one.
const Teg &Resolve(const std::vector<Teg> &tegs, std::string_view ref);

// "3:Level", the unambiguous way to show a tag to a person.
std::string Label(const Teg &t);

const char *TypeName(int type);

}  // namespace ztool
