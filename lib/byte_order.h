// Little-endian fields, as the line frames and the project file hold them.
#pragma once

#include <cstdint>

namespace zentrik {

// Stores the `width` (1 to 4) low bytes of v, lowest first.
inline void PutLE(uint8_t *p, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads `width` (1 to 4) bytes, lowest first.
inline uint32_t GetLE(const uint8_t *p, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline void Put16(uint8_t *p, uint16_t v) { PutLE(p, v, 2); }
inline void Put32(uint8_t *p, uint32_t v) { PutLE(p, v, 4); }
inline uint16_t Get16(const uint8_t *p) { return uint16_t(GetLE(p, 2)); }
inline uint32_t Get32(const uint8_t *p) { return GetLE(p, 4); }

}  // namespace zentrik
