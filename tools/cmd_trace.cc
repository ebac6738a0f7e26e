// trace: every exchange on the line as it happens.
#include <chrono>

#include "command.h"
#include "line_run.h"
#include "zentrik/zentrik_diag.h"

namespace ztool {
namespace {

// Bytes spaced as the configurator's exchange log shows them: "FF FF 99".
std::string HexText(const uint8_t *bytes, uint32_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

struct Printer {
  Output out;
  // The library stamps on the monotonic clock; shown as UTC.
  std::chrono::system_clock::duration clock_offset;
};

// Runs on the poll thread, the only one printing while it is registered.
void ZENTRIK_CALL Print(const ZentrikDiagExchange *x, void *context) {
  auto *p = static_cast<Printer *>(context);
  using namespace std::chrono;
  const system_clock::time_point when(
      duration_cast<system_clock::duration>(microseconds(x->time_us)) +
      p->clock_offset);
  p->out.Row({Field::Text(UtcText(when)), Field::Int(x->station),
              Field::Text(HexText(&x->command, 1)),
              Field::Text(HexText(x->request, x->request_len)),
              Field::Text(HexText(x->reply, x->reply_len)),
              Field::Text(ZentrikDiagVerdictName(int32_t(x->verdict)))});
  p->out.Flush();
}

}  // namespace

int RunTrace(Args &args, Globals &g) {
  int seconds = -1;
  const auto operands =
      ParseRest(args, g, [&] { return TakeDuration(args, &seconds); });
  if (!operands.empty()) throw UsageError("unexpected '" + operands[0] + "'");
  using namespace std::chrono;
  Printer printer{Output(g.format, {"time", "station", "command", "request",
                                    "reply", "verdict"}),
                  system_clock::now().time_since_epoch() -
                      duration_cast<system_clock::duration>(
                          steady_clock::now().time_since_epoch())};
  ZentrikDiagSetTrace(Print, &printer);
  try {
    PollProject(g, seconds);
  } catch (...) {
    ZentrikDiagSetTrace(nullptr, nullptr);
    throw;
  }
  // Once it returns the poll thread, asked to stop, prints no more.
  ZentrikDiagSetTrace(nullptr, nullptr);
  printer.out.Flush();
  return kExitOk;
}

}  // namespace ztool
