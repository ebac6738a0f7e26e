// write: queued values, polled until acknowledged or the time-out passes.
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

// Points into the tegs vector of RunWrite, which therefore has to stay alive and unchanged for as
// long as the jobs are used.
struct Job {
  const Teg *teg;
  Field value;
};

}  // namespace

// Everything on the command line is resolved and parsed before OpenPort, so a mistake in the last
// operand stops the run with nothing sent.
int RunWrite(Args &args, Globals &g) {
  int timeout = 5000;
  bool send_queued = false;
  std::string v;
  const auto operands = ParseRest(args, g, [&] {
    if (args.Flag("--send-queued")) {
      send_queued = true;
      return true;
    }
    if (!args.Option("--timeout", &v)) return false;
    timeout = int(Number(v, 0, 86'400'000, "--timeout"));
    return true;
  });
  if (operands.empty() && !send_queued) throw UsageError("no TAG=VALUE");
  EnterProject(g, ProjectUse::kLoad);

  const std::vector<Teg> tegs = Tegs();
  std::vector<Job> jobs;
  std::vector<std::pair<int, Value>> values;
  for (const std::string &op : operands) {
    // The last '=' splits the operand, so a tag name may itself hold one: "a=b=5" writes 5 to
    // "a=b".
    const size_t eq = op.rfind('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError("'" + op + "' is not TAG=VALUE");
    const std::string ref = op.substr(0, eq);
    const Teg &t = Resolve(tegs, ref);
    // Compares resolved tags, not their spelling, so 7=1 and Level=2 clash when Level has index 7.
    for (const Job &j : jobs)
      if (j.teg == &t) throw UsageError("tag '" + ref + "' given twice");
    const Value value = ParseValue(t.type, op.substr(eq + 1), ref);
    jobs.push_back({&t, ValueField(value)});
    values.push_back({t.index, value});
  }
  if (send_queued) {
    // A value named on the command line replaces the file's.
    for (const QueuedWrite &w : FileQueue()) {
      const Teg *t = nullptr;
      for (const Teg &k : tegs)
        if (k.index == w.teg) t = &k;
      if (t == nullptr ||
          std::any_of(jobs.begin(), jobs.end(), [&](const Job &j) { return j.teg == t; }))
        continue;
      jobs.push_back({t, ValueField(w.bits, t->type)});
    }
  }
  // Holds the file's tags as well as the named ones, because the loop below waits for both.
  std::vector<int> indices;
  for (const Job &j : jobs) indices.push_back(j.teg->index);
  PollOnly(indices);
  OpenPort(g);

  // The file's writes go first, so that a value named for the same tag is queued after the file's
  // and takes its place.
  if (send_queued) SendFileQueue();
  for (const auto &[teg, value] : values) QueueWrite(teg, value);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  // True for an empty list, so --send-queued with nothing queued ends without waiting for a cycle.
  auto acknowledged = [&] {
    return std::all_of(jobs.begin(), jobs.end(), [](const Job &j) {
      return GetWriteTeg(j.teg->index) == 1;
    });
  };
  {
    // The acknowledgements come in during a cycle; each is looked at once
    // the cycle is over.
    Poller poller;
    poller.Start(500);
    for (auto now = std::chrono::steady_clock::now();
         !acknowledged() && now < deadline;
         now = std::chrono::steady_clock::now())
      poller.Next(int(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
  }

  Output out(g.format, {"index", "station", "name", "type", "value",
                        "acknowledged"});
  std::string missing;
  for (const Job &j : jobs) {
    const Teg &t = *j.teg;
    // Asked again after the poller is gone, so an acknowledgement that came in with the last cycle
    // still counts.
    const bool done = GetWriteTeg(t.index) == 1;
    if (!done) {
      // Withdraws the write, which would otherwise stay queued after it has been reported as
      // failed.
      StopWriteTeg(t.index);
      missing += (missing.empty() ? "" : ", ") + Label(t);
    }
    out.Row({Field::Int(t.index), Field::Int(t.station), Field::Text(t.name),
             Field::Text(TypeName(t.type)), j.value, Field::Bool(done)});
  }
  out.Flush();
  if (missing.empty()) return kExitOk;
  std::fprintf(stderr, "zentrik: not acknowledged within %d ms: %s\n", timeout,
               missing.c_str());
  return kExitFailed;
}

}  // namespace ztool
