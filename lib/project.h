// The project file "Sorvik.con": the port settings and the tables as one
// 8923-byte little-endian image.
#pragma once

#include <cstdint>

namespace zentrik {

constexpr int kImageSize = 8923;

// Writes the current state into the image.
void EncodeImage(uint8_t *img);
// Checks every bound of the tables in the image; only then replaces the
// port settings and the tables with it. False leaves everything as it was.
bool DecodeImage(const uint8_t *img);

int32_t SaveProject();
int32_t LoadProject();

}  // namespace zentrik
