// read: tag values of one poll cycle, or of every cycle with --watch.

#include <algorithm>
#include <optional>

#include "command.h"
#include "interrupt.h"
#include "poller.h"
#include "session.h"
#include "teg_ref.h"
#include "value_text.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_poll.h"

namespace ztool {
namespace {

// Caps one wait in Poller::Next, so the interrupt flag is looked at again even while no cycle
// arrives.
constexpr int kCtrlCWithinMs = 200;

// What a line last showed of a tag.
struct Shown {
  // A tag that is not good is stored with a null value, so one that stays bad compares equal and
  // gets no further rows.
  bool good;
  Field value;
  bool operator==(const Shown &) const = default;
};

}  // namespace

int RunRead(Args &args, Globals &g) {
  bool watch = false;
  // -1 means not given; the ranges below start at 0 and 1, so no argument can produce it.
  int interval = -1, count = -1;
  std::string v;
  const auto refs = ParseRest(args, g, [&] {
    if (args.Flag("--watch")) watch = true;
    else if (args.Option("--interval", &v))
      interval = int(Number(v, 0, 86'400'000, "--interval"));
    else if (args.Option("--count", &v))
      count = int(Number(v, 1, INT32_MAX, "--count"));
    else return false;
    return true;
  });
  // Checked after parsing, so --interval may come before --watch.
  if (!watch && interval >= 0) throw UsageError("--interval needs --watch");
  if (!watch && count >= 0) throw UsageError("--count needs --watch");
  EnterProject(g, ProjectUse::kLoad);

  const std::vector<Teg> tegs = Tegs();
  std::vector<const Teg *> chosen;
  for (const std::string &ref : refs) {
    // Compares addresses, which relies on Resolve returning a reference into tegs. A tag named
    // twice is then read once, in its first position.
    const Teg *t = &Resolve(tegs, ref);
    if (std::find(chosen.begin(), chosen.end(), t) == chosen.end())
      chosen.push_back(t);
  }
  if (refs.empty()) {
    for (const Teg &t : tegs)
      if (t.polled) chosen.push_back(&t);
    if (chosen.empty())
      throw UsageError("the project polls no tags; name the tags to read");
  } else {
    // Named tags replace the polled set before polling starts; without names the project's own set
    // stays.
    std::vector<int> indices;
    for (const Teg *t : chosen) indices.push_back(t->index);
    PollOnly(indices);
  }
  OpenPort(g);

  if (watch) CatchInterrupt();
  Output out(g.format,
             {"index", "station", "name", "type", "value", "good", "time"});
  std::vector<std::optional<Shown>> shown(chosen.size());
  bool all_good = true;
  Poller poller;
  poller.Start(interval >= 0 ? interval : 500);
  const int cycles = watch ? count : 1;  // -1: until interrupted
  for (int c = 0; cycles < 0 || c < cycles; ++c) {
    // Short waits, so that Ctrl-C is seen soon.
    while (!Interrupted() && !poller.Next(kCtrlCWithinMs)) {
    }
    if (Interrupted()) break;
    const std::string time = UtcNow();
    // Reset each cycle, so the exit status reflects the last cycle read: a tag bad in cycle 1 and
    // good in cycle 2 ends with kExitOk.
    all_good = true;
    for (size_t i = 0; i < chosen.size(); ++i) {
      const Teg &t = *chosen[i];
      uint32_t bits = 0;
      const bool good = ZentrikTegLive(t.index, &bits) == 1;
      all_good = all_good && good;
      const Field value = good ? ValueField(bits, t.type) : Field::Null();
      const Shown now{good, value};
      // The first cycle finds an empty optional and prints every tag; later ones print changes
      // only. The time is kept out of Shown, since it would make rows differ without a change of
      // value.
      if (shown[i] == now) continue;
      shown[i] = now;
      out.Row({Field::Int(t.index), Field::Int(t.station), Field::Text(t.name),
               Field::Text(TypeName(t.type)), value, Field::Bool(good),
               Field::Text(time)});
    }
    out.Flush();
  }
  return all_good ? kExitOk : kExitFailed;
}

}  // namespace ztool
