// list: the project's groups and tags.
#include "command.h"
#include "session.h"
#include "teg_ref.h"

namespace ztool {

int RunList(Args &args, Globals &g) {
  const auto operands = ParseRest(args, g, [] { return false; });
  if (!operands.empty()) throw UsageError("unexpected '" + operands[0] + "'");
  EnterProject(g, ProjectUse::kLoad);
  Output out(g.format, {"index", "group", "station", "name", "type", "polled"});
  for (const Teg &t : Tegs())
    out.Row({Field::Int(t.index), t.grop < 0 ? Field::Null() : Field::Int(t.grop),
             Field::Int(t.station), Field::Text(t.name),
             Field::Text(TypeName(t.type)), Field::Bool(t.polled)});
  out.Flush();
  return kExitOk;
}

}  // namespace ztool
