// The results table: one row per figure, fixed-width columns, printed as
// soon as the figure is known.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string what;
  std::string setup;
  std::string measured;
  std::string bound;
  std::string verdict;
};

void PrintHeader();
void PrintRow(const Row& r);

// printf-style formatting into a string.
[[gnu::format(printf, 1, 2)]] std::string Fmt(const char* format, ...);

// The p-th percentile (0..100) of the samples, nearest rank; 0 when empty.
double Percentile(std::vector<double> v, double p);

}  // namespace bench
