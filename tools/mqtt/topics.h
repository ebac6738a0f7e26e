// Topic names of the gateway: one topic level per tag, made from its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ztool::mqtt {

// A tag as the project holds it: index, station and name.
struct TagName {
  int teg;
  int station;
  std::string name;  // decoded, UTF-8
};

// A tag with its topic level: the decoded name with '/', '+', '#' and
// control characters replaced by '_', and "~INDEX" appended when the
// station has another tag of the same level (or the level is "status").
struct TagTopic {
  int teg;
  int station;
  std::string name;   // decoded, UTF-8
  std::string level;  // unique among the station's tags
};

// The UTF-8 text as one topic level that takes no wildcard and no separator.
std::string TopicLevel(std::string_view utf8);

// Levels for all the tags, in the order given.
std::vector<TagTopic> NameTopics(const std::vector<TagName>& tags);

// PREFIX/STATION/LEVEL.
std::string StateTopic(std::string_view prefix, const TagTopic& t);
// PREFIX/STATION: the station's tags in one message (--batch).
std::string StationTopic(std::string_view prefix, int station);
// PREFIX/STATION/status.
std::string StationStatusTopic(std::string_view prefix, int station);
// PREFIX/status.
std::string GatewayStatusTopic(std::string_view prefix);

}  // namespace ztool::mqtt
