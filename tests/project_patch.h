// A saved project file changed in place at the file format's offsets, for
// tests that need what the configurator would have left in it; and the
// write requests a line saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulator.h"

// Where the file keeps each tag's switch, good flag, write state, value
// and queued value (plus the tag's index; 4 bytes a value).
constexpr int kAktivAt = 523, kGoodAt = 723, kWriteReqAt = 5323, kValueAt = 5723,
              kWriteValueAt = 6523;

// The 4 bytes of a value as the file holds them.
std::vector<uint8_t> Le(uint32_t v);

// Writes `bytes` at `at` into the Sorvik.con in `dir`; a fatal test
// failure when the file is not a whole project.
void PatchProject(const std::string& dir, int at, const std::vector<uint8_t>& bytes);

// The write requests in the simulator's log.
int LineWrites(const zsim::Simulator& sim);
