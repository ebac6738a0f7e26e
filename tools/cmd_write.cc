// write: queued values, polled until acknowledged or the time-out passes.
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "command.h"
#include "poller.h"
#include "session.h"
#include "teg_ref.h"
#include "value_text.h"
#include "zentrik/zentrik.h"

namespace ztool {
namespace {

struct Job {
  const Teg *teg;
  Value value;
};

}  // namespace

int RunWrite(Args &args, Globals &g) {
  int timeout = 5000;
  std::string v;
  const auto operands = ParseRest(args, g, [&] {
    if (!args.Option("--timeout", &v)) return false;
    timeout = int(Number(v, 0, 86'400'000, "--timeout"));
    return true;
  });
  if (operands.empty()) throw UsageError("no TAG=VALUE");
  EnterProject(g, ProjectUse::kLoad);

  const std::vector<Teg> tegs = Tegs();
  std::vector<Job> jobs;
  for (const std::string &op : operands) {
    const size_t eq = op.rfind('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError("'" + op + "' is not TAG=VALUE");
    const std::string ref = op.substr(0, eq);
    const Teg &t = Resolve(tegs, ref);
    for (const Job &j : jobs)
      if (j.teg == &t) throw UsageError("tag '" + ref + "' given twice");
    jobs.push_back({&t, ParseValue(t.type, op.substr(eq + 1), ref)});
  }
  std::vector<int> indices;
  for (const Job &j : jobs) indices.push_back(j.teg->index);
  PollOnly(indices);
  OpenPort(g);

  for (const Job &j : jobs) QueueWrite(j.teg->index, j.value);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  auto acknowledged = [&] {
    return std::all_of(jobs.begin(), jobs.end(), [](const Job &j) {
      return GetWriteTeg(j.teg->index) == 1;
    });
  };
  {
    Poller poller(-1);
    poller.Start(500);
    while (!acknowledged() && std::chrono::steady_clock::now() < deadline)
      usleep(1000);
  }

  Output out(g.format, {"index", "station", "name", "type", "value",
                        "acknowledged"});
  std::string missing;
  for (const Job &j : jobs) {
    const Teg &t = *j.teg;
    const bool done = GetWriteTeg(t.index) == 1;
    if (!done) {
      StopWriteTeg(t.index);
      missing += (missing.empty() ? "" : ", ") + Label(t);
    }
    out.Row({Field::Int(t.index), Field::Int(t.station), Field::Text(t.name),
             Field::Text(TypeName(t.type)), ValueField(j.value),
             Field::Bool(done)});
  }
  out.Flush();
  if (missing.empty()) return kExitOk;
  std::fprintf(stderr, "zentrik: not acknowledged within %d ms: %s\n", timeout,
               missing.c_str());
  return kExitFailed;
}

}  // namespace ztool
