// scan: the stations that answer a ping, each with its tag count.
#include <cstdio>

#include "command.h"
#include "interrupt.h"
#include "library_error.h"
#include "progress.h"
#include "session.h"
#include "zentrik/zentrik.h"

namespace ztool {

int RunScan(Args &args, Globals &g) {
  int from = 1, to = 64;
  std::string v;
  const auto operands = ParseRest(args, g, [&] {
    if (args.Option("--from", &v)) from = int(Number(v, 1, 255, "--from"));
    else if (args.Option("--to", &v)) to = int(Number(v, 1, 255, "--to"));
    else return false;
    return true;
  });
  if (!operands.empty()) throw UsageError("unexpected '" + operands[0] + "'");
  // Equal bounds are allowed and scan one address.
  if (from > to)
    throw UsageError("--from " + std::to_string(from) + " is above --to " +
                     std::to_string(to));
  EnterProject(g, ProjectUse::kIfAny);
  OpenPort(g);

  Output out(g.format, {"station", "tags"});
  int status = kExitOk;
  int found = 0;
  // The last address dealt with. The loop step stores the old a before raising it, also after
  // continue: a Ctrl-C while address 5 is asked lets its body finish, then leaves asked at 5 and a
  // at 6.
  int asked = from - 1;
  // Ctrl-C ends the scan with the stations found so far.
  CatchInterrupt();
  {
    Progress progress;
    for (int a = from; a <= to && !Interrupted(); asked = a++) {
      progress.Show("scanning " + std::to_string(a) + " of " +
                    std::to_string(from) + ".." + std::to_string(to) + ", " +
                    std::to_string(found) + " found");
      // A station counts as answering only when its own address comes back.
      if (OK_Noy_Kon(a) != a) continue;
      ++found;
      // Size_Teg takes no address, so it has to follow the Conf_Kon of this station directly.
      if (Conf_Kon(a) == 1) {
        out.Row({Field::Int(a), Field::Int(Size_Teg())});
      } else {
        std::fprintf(stderr,
                     "zentrik: station %d answers but sends no configuration "
                     "(%s)\n",
                     a, LibraryError(ErrorCode()).c_str());
        // The station did answer, so it keeps its row, with a null count.
        out.Row({Field::Int(a), Field::Null()});
        status = kExitFailed;
      }
    }
  }
  out.Flush();
  // Tested after Flush, so the rows found are still written; an interrupt takes precedence over
  // kExitFailed.
  if (Interrupted()) {
    std::fprintf(stderr, "zentrik: scan interrupted after address %d of %d..%d\n", asked,
                 from, to);
    return kExitInterrupted;
  }
  return status;
}

}  // namespace ztool
