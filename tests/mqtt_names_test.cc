// Topic levels made from tag names, and the value taken from a write
// request's payload.
#include <gtest/gtest.h>

#include <stdexcept>

#include "messages.h"
#include "topics.h"

namespace {

using ztool::mqtt::NameTopics;
using ztool::mqtt::RequestedValue;
using ztool::mqtt::TagName;

std::vector<std::string> Levels(const std::vector<TagName>& tags) {
  std::vector<std::string> out;
  for (const auto& t : NameTopics(tags)) out.push_back(t.level);
  return out;
}

TEST(MqttNames, LevelsAreUniquePerStation) {
  struct Case {
    const char* what;
    std::vector<TagName> tags;
    std::vector<std::string> levels;
  } cases[] = {
      {"separators, wildcards and controls",
       {{0, 3, "a/b"}, {1, 3, "x+y#"}, {2, 3, "t\x01\x7F"}, {3, 3, ""}},
       {"a_b", "x_y_", "t__", "_"}},
      {"a clash marks every tag of it",
       {{0, 3, "Level"}, {1, 3, "Level"}, {2, 3, "Other"}},
       {"Level~0", "Level~1", "Other"}},
      {"names that differ only in a replaced byte clash",
       {{4, 3, "a/b"}, {5, 3, "a+b"}},
       {"a_b~4", "a_b~5"}},
      {"other stations do not clash",
       {{0, 3, "Level"}, {1, 5, "Level"}},
       {"Level", "Level"}},
      {"status is the station's own topic",
       {{7, 3, "status"}},
       {"status~7"}},
      {"a suffix that meets a real name",
       {{1, 3, "A"}, {2, 3, "A"}, {3, 3, "A~1"}},
       {"A~1~1", "A~2", "A~1~3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Levels(c.tags), c.levels) << c.what;
}

TEST(MqttNames, RequestedValue) {
  struct Case {
    std::string payload, value;
  } good[] = {
      {"21.5", "21.5"},
      {" true\n", "true"},
      {"{\"value\": -7}", "-7"},
      {"{ \"value\" : \"1e3\" }", "1e3"},
      {"{\"value\":false}", "false"},
      {"{\"value\": \"a\\\"b\"}", "a\"b"},
  };
  for (const Case& c : good) EXPECT_EQ(RequestedValue(c.payload), c.value) << c.payload;
  for (const char* bad : {"", "  ", "{", "{}", "{\"value\"}", "{\"value\": 1", "{\"value\": 1,}",
                          "{\"value\": 1} x", "{\"v\": 1}", "{\"value\": \"1}",
                          "{\"value\": \"\\n\"}"})
    EXPECT_THROW(RequestedValue(bad), std::invalid_argument) << bad;
}

}  // namespace
