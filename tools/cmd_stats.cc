// stats: the line counters of each station after polling for a while.
#include <algorithm>
#include <span>

#include "command.h"
#include "line_run.h"
#include "teg_ref.h"
#include "zentrik/zentrik_diag.h"

namespace ztool {
namespace {

// The counters in the record's order, under the record's names.
struct Column {
  const char *name;
  uint64_t (*get)(const ZentrikDiagCounters &);
};

// clang-format off
#define ZTOOL_COLUMN(field) \
  {#field, [](const ZentrikDiagCounters &c) { return uint64_t(c.field); }}
// clang-format on
const Column kColumns[] = {
    ZTOOL_COLUMN(requests_sent),      ZTOOL_COLUMN(good_replies),
    ZTOOL_COLUMN(no_reply),           ZTOOL_COLUMN(short_replies),
    ZTOOL_COLUMN(bad_preamble),       ZTOOL_COLUMN(bad_header_checksum),
    ZTOOL_COLUMN(bad_data_checksum),  ZTOOL_COLUMN(wrong_reply_code),
    ZTOOL_COLUMN(wrong_length),       ZTOOL_COLUMN(reply_from_another_station),
    ZTOOL_COLUMN(retried_attempts),   ZTOOL_COLUMN(last_round_trip_us),
    ZTOOL_COLUMN(mean_round_trip_us), ZTOOL_COLUMN(bytes_sent),
    ZTOOL_COLUMN(bytes_received),     ZTOOL_COLUMN(port_lost),
    ZTOOL_COLUMN(port_reopened),
};
#undef ZTOOL_COLUMN

// The table's default columns, to fit 100 characters: the failed replies
// of every kind but silence summed up as bad_replies.
const Column kNarrow[] = {
    kColumns[0],
    kColumns[1],
    kColumns[2],
    {"bad_replies",
     [](const ZentrikDiagCounters &c) {
       return uint64_t(c.short_replies) + c.bad_preamble + c.bad_header_checksum +
              c.bad_data_checksum + c.wrong_reply_code + c.wrong_length +
              c.reply_from_another_station;
     }},
    kColumns[10],
    kColumns[12],
};

}  // namespace

int RunStats(Args &args, Globals &g) {
  int seconds = 10;
  bool all = false;
  const auto operands = ParseRest(args, g, [&] {
    if (args.Flag("--all")) return all = true;
    return TakeDuration(args, &seconds);
  });
  // Every counter in CSV and JSON, which scripts read, and with --all.
  const std::span<const Column> columns =
      all || g.format != Format::kTable ? std::span<const Column>(kColumns)
                                        : std::span<const Column>(kNarrow);
  if (!operands.empty()) throw UsageError("unexpected '" + operands[0] + "'");
  PollProject(g, seconds);

  std::vector<std::string> names = {"station"};
  for (const Column &c : columns) names.push_back(c.name);
  Output out(g.format, names);
  std::vector<int> shown;
  bool all_answered = true;
  for (const Grop &grop : Grops()) {
    if (grop.aktiv != 1 ||
        std::find(shown.begin(), shown.end(), grop.station) != shown.end())
      continue;
    shown.push_back(grop.station);
    ZentrikDiagCounters c{};
    c.size = sizeof c;
    ZentrikDiagGetCounters(grop.station, &c);
    all_answered = all_answered && c.good_replies > 0;
    std::vector<Field> row = {Field::Int(grop.station)};
    for (const Column &k : columns)
      row.push_back(Field::Number(std::to_string(k.get(c))));
    out.Row(std::move(row));
  }
  out.Flush();
  return all_answered ? kExitOk : kExitFailed;
}

}  // namespace ztool
