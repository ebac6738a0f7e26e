/*
 * Takes CPU time from schedstat, whose first number is nanoseconds run, and memory figures from
 * status, both under /proc.
 */
#include "proc_stat.h"

#include <filesystem>
#include <fstream>

namespace bench {

double CpuSeconds(const std::string& proc) {
  auto one = [](const std::string& dir) {
    std::ifstream in(dir + "/schedstat");
    // Stays 0 when the file cannot be opened, so a thread that has just ended adds nothing.
    unsigned long long ns = 0;
    in >> ns;
    return double(ns) / 1e9;
  };
  if (proc.find('/') != std::string::npos) return one("/proc/" + proc);
  double sum = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + proc + "/task"))
    sum += one(task.path().string());
  return sum;
}

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  // No such process or no such key.
  return -1;
}

}  // namespace bench
