// list: the project's groups and tags.
#include <cstdio>

#include "command.h"
#include "session.h"
#include "teg_ref.h"
#include "value_text.h"

namespace ztool {

// Joins the project's tags with the writes queued in its file, without opening the port.
int RunList(Args &args, Globals &g) {
  const auto operands = ParseRest(args, g, [] { return false; });
  if (!operands.empty()) throw UsageError("unexpected '" + operands[0] + "'");
  EnterProject(g, ProjectUse::kLoad);
  const std::vector<Teg> tegs = Tegs();
  // Runs parallel to tegs: queued[i] belongs to tegs[i]. An entry that no queued write fills is
  // passed over by the notes at the end.
  std::vector<Field> queued(tegs.size());
  // A later write to the same tag replaces an earlier one, so 5 followed by 7 shows 7. A write
  // whose index matches no tag is left out.
  for (const QueuedWrite &w : FileQueue())
    for (size_t i = 0; i < tegs.size(); ++i)
      if (tegs[i].index == w.teg) queued[i] = ValueField(w.bits, tegs[i].type);
  Output out(g.format, {"index", "group", "station", "name", "type", "polled",
                        "queued"});
  for (size_t i = 0; i < tegs.size(); ++i) {
    const Teg &t = tegs[i];
    // A negative group number is shown as null.
    out.Row({Field::Int(t.index), t.grop < 0 ? Field::Null() : Field::Int(t.grop),
             Field::Int(t.station), Field::Text(t.name),
             Field::Text(TypeName(t.type)), Field::Bool(t.polled), queued[i]});
  }
  out.Flush();
  // The value as a person reads it, from the table cell's own text.
  for (size_t i = 0; i < tegs.size(); ++i)
    if (queued[i].kind != Field::kNull)
      std::fprintf(stderr,
                   "zentrik: %s: queued in the file: %s (not sent; "
                   "write --send-queued sends it)\n",
                   Label(tegs[i]).c_str(),
                   queued[i].kind == Field::kBool
                       ? (queued[i].flag ? "true" : "false")
                       : queued[i].text.c_str());
  return kExitOk;
}

}  // namespace ztool
