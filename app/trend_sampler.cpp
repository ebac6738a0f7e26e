/*
 * Copies the library's tag table and current readings into the history as one tick, in a fixed
 * order: tags first, because Set ignores an index outside them, then the tick, then the values.
 */
#include "trend_sampler.h"

#include <algorithm>
#include <bit>

#include "library.h"

std::vector<TrendTag> ProjectTags() {
  // A negative count would turn into a huge size in reserve.
  const int32_t count = std::clamp(lib::GetAllSizeTeg(), 0, TrendHistory::kTags);
  std::vector<TrendTag> tags;
  tags.reserve(count);
  for (int32_t tag = 0; tag < count; ++tag) {
    const lib::TagInfo info = lib::GetTag(tag);
    tags.push_back({info.station, info.name, info.type});
  }
  return tags;
}

void SampleTags(TrendHistory& history, int64_t time_ms) {
  history.SetTags(ProjectTags());
  history.Tick(time_ms);
  const std::vector<TrendTag>& tags = history.Tags();
  for (int32_t tag = 0; tag < static_cast<int32_t>(tags.size()); ++tag) {
    // Only values read by this run's polling; a switched-off group keeps
    // its last ones, and the project file its old ones.
    uint32_t bits = 0;
    if (lib::ZentrikTegLive(tag, &bits) != 1) continue;
    switch (tags[tag].type) {
      // Only the low 16 bits count: 0x10000 reads as 0.
      case 0: history.Set(tag, static_cast<int16_t>(bits) != 0 ? 1 : 0); break;
      // The cast restores the sign: 0xFFFF becomes -1.
      case 1: history.Set(tag, static_cast<int16_t>(bits)); break;
      case 2: history.Set(tag, static_cast<int32_t>(bits)); break;
      case 3: history.Set(tag, std::bit_cast<float>(bits)); break;
    }
  }
}
