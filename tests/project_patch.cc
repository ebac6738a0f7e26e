/*
 * Replaces bytes inside a fixed-size project file by rewriting it whole from memory, and counts
 * the logged requests of one command.
 */
#include "project_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

std::vector<uint8_t> Le(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

void PatchProject(const std::string& dir, int at, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/Sorvik.con";
  std::string f;
  {
    std::ifstream in(path, std::ios::binary);
    f.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(f.size(), 8923u);
  std::copy(bytes.begin(), bytes.end(), f.begin() + at);
  std::ofstream(path, std::ios::binary) << f;
}

int LineWrites(const zsim::Simulator& sim) {
  int n = 0;
  // Behind a four-byte preamble and the start byte, index 5 is the command; requests too short to
  // have one count as 0.
  for (const zsim::Exchange& e : sim.Log()) n += e.request.size() > 5 && e.request[5] == 0xC3;
  return n;
}
