#include "topics.h"

#include <map>
#include <utility>

namespace ztool::mqtt {

namespace {
constexpr const char* kStatus = "status";
}  // namespace

std::string TopicLevel(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    bool forbidden = c == '/' || c == '+' || c == '#' || c < 0x20 || c == 0x7F;
    out += forbidden ? '_' : char(c);
  }
  // An empty level would merge the topic with its neighbours' pattern.
  if (out.empty()) out = "_";
  return out;
}

std::vector<TagTopic> NameTopics(const std::vector<TagName>& tags) {
  std::vector<TagTopic> out;
  out.reserve(tags.size());
  for (const TagName& t : tags) {
    out.push_back({t.teg, t.station, t.name, TopicLevel(t.name)});
  }
  // Every tag of a clash gets its index, so that no name depends on which
  // tag came first. A suffix can clash with a name that already ends in one;
  // each round lengthens the clashing levels, so the rounds end. "status"
  // is taken by the station's availability topic.
  for (bool clash = true; clash;) {
    clash = false;
    std::map<std::pair<int, std::string>, int> seen;
    for (const TagTopic& t : out) {
      seen.try_emplace({t.station, kStatus}, 1);
      ++seen[{t.station, t.level}];
    }
    for (TagTopic& t : out) {
      if (seen[{t.station, t.level}] > 1) {
        t.level += "~" + std::to_string(t.teg);
        clash = true;
      }
    }
  }
  return out;
}

std::string StateTopic(std::string_view prefix, const TagTopic& t) {
  return std::string(prefix) + "/" + std::to_string(t.station) + "/" + t.level;
}

std::string StationTopic(std::string_view prefix, int station) {
  return std::string(prefix) + "/" + std::to_string(station);
}

std::string StationStatusTopic(std::string_view prefix, int station) {
  return StationTopic(prefix, station) + "/" + kStatus;
}

std::string GatewayStatusTopic(std::string_view prefix) {
  return std::string(prefix) + "/" + kStatus;
}

}  // namespace ztool::mqtt
