// libFuzzer target: arbitrary bytes as a project image. Whatever the decoder
// accepts must keep every later table access inside the tables.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "project.h"
#include "tags.h"
#include "zentrik/zentrik.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t img[zentrik::kImageSize] = {};
  std::memcpy(img, data, std::min(size, sizeof img));
  if (!zentrik::DecodeImage(img)) return 0;

  const int tegs = GetAllSizeTeg();
  const int grops = GetAllGropTeg();
  Check(tegs <= zentrik::kTegs && grops <= zentrik::kGrops);

  // Tags in use: those counted and those of a group's run (runs may leave
  // gaps or overlap), all polled at their size.
  bool used[zentrik::kTegs] = {};
  std::fill_n(used, tegs, true);
  for (int g = 0; g < zentrik::kGrops; ++g) {
    int32_t aktiv, first, num;
    const int32_t addr = GetInfoGrop(g, &aktiv, &first, &num);
    if (g >= grops) continue;
    Check(first + num <= zentrik::kTegs);
    std::fill(used + first, used + first + num, true);
    // Lookups search the last group of the address, which may be a later one.
    int32_t f;
    Check(FingGrop(addr, &f) == 1 && f >= g && f < grops);
    int32_t f_first, f_num;
    GetInfoGrop(f, &aktiv, &f_first, &f_num);
    for (int t = first; t < first + num; ++t) {
      unsigned char name[zentrik::kNameLen + 1];
      const int len = StringNameTeg(t, name);
      if (len == 0 || std::memchr(name, 0, size_t(len)) != nullptr) continue;
      int32_t type = -1, teg = -1;
      const int hit =
          FingTeg(addr, reinterpret_cast<const char *>(name), &type, &teg);
      Check(hit == 1 || f != g);
      if (hit)
        Check(teg >= f_first && teg < f_first + f_num &&
              type == GetTegType(teg));
    }
  }

  for (int t = 0; t < zentrik::kTegs; ++t) {
    unsigned char name[zentrik::kNameLen + 1];
    int32_t aktiv, len, type, kon;
    Check(GetInfoTeg(t, &aktiv, name, &len, &type, &kon) == t);
    Check(len <= zentrik::kNameLen && name[len] == 0);
    const uint8_t size = zentrik::TegSize[t];
    if (used[t]) Check(size == 1 || size == 2 || size == 4);
    GetTegType(t);
    GetTegAktiv(t);
    ValTegBad(t);
    ValTegTimer(t);
    ValTegFloatVB(t);
    GetWriteTeg(t);
  }

  // Decoding and encoding again give the same bytes, except the address
  // areas, which always come out as 0.
  uint8_t again[zentrik::kImageSize];
  zentrik::EncodeImage(again);
  std::memset(img + 923, 0, 800);
  std::memset(img + 7723, 0, 800);
  Check(std::memcmp(img, again, sizeof img) == 0);
  return 0;
}
