/*
 * Formats figures and prints them as aligned rows, flushed one by one so that each shows at once
 * even through a pipe.
 */
#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace bench {

namespace {

void Print(const Row& r) {
  std::printf("%-24s %-34s %-40s %-42s %s\n", r.what.c_str(), r.setup.c_str(),
              r.measured.c_str(), r.bound.c_str(), r.verdict.c_str());
  std::fflush(stdout);
}

}  // namespace

void PrintHeader() {
  Print({"figure", "setup", "measured", "bound", "verdict"});
  Print({std::string(24, '-'), std::string(34, '-'), std::string(40, '-'),
         std::string(42, '-'), std::string(12, '-')});
}

void PrintRow(const Row& r) { Print(r); }

std::string Fmt(const char* format, ...) {
  // Longer text is cut to 255 characters.
  char buf[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // For 5 samples p 50 gives rank 3, the third smallest; p 0 gives rank 0, which the clamp lifts
  // to the smallest.
  const size_t rank = size_t(std::ceil(p / 100 * double(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

}  // namespace bench
