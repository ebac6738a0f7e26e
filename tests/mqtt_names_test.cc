// Topic levels made from tag names, and the value taken from a write
// request's payload.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <stdexcept>

#include "messages.h"
#include "topics.h"

namespace {

using ztool::mqtt::NameTopics;
using ztool::mqtt::RequestedValue;
using ztool::mqtt::TagName;

// Keeps the order of the input, so the expected levels can be listed tag by tag.
std::vector<std::string> Levels(const std::vector<TagName>& tags) {
  std::vector<std::string> out;
  for (const auto& t : NameTopics(tags)) out.push_back(t.level);
  return out;
}

TEST(MqttNames, LevelsAreUniquePerStation) {
  // A TagName here is tag number, station and name. On a clash each tag gets "~" and its number.
  // In the last case tags 1 and 2 become A~1 and A~2, then A~1 meets the real name of tag 3, so
  // those two are marked again: A~1~1 and A~1~3.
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

// The value stays text: 1e3 is passed on as written, not as 1000. Quotes and outer white space are
// taken off.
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
  // An escaped quote is accepted above, but the escape \n is refused.
  for (const char* bad : {"", "  ", "{", "{}", "{\"value\"}", "{\"value\": 1", "{\"value\": 1,}",
                          "{\"value\": 1} x", "{\"v\": 1}", "{\"value\": \"1}",
                          "{\"value\": \"\\n\"}"})
    EXPECT_THROW(RequestedValue(bad), std::invalid_argument) << bad;
}

}  // namespace

namespace {

TEST(MqttNames, DiscoveryIdsAreUniquePerPrefixAndStable) {
  using ztool::mqtt::PrefixId;
  // The readable part alone would make all of these "_____" or "a_b".
  const std::vector<std::string> prefixes = {"завод", "склад", "a/b", "a_b", "a+b", "zentrik"};
  std::set<std::string> ids;
  for (const std::string& p : prefixes) ids.insert(PrefixId(p));
  EXPECT_EQ(ids.size(), prefixes.size());
  // The suffix is there even when no character was replaced. The ids are written out in full so
  // that a change in how they are made shows up here.
  EXPECT_EQ(PrefixId("zentrik"), "zentrik_5adb72b0");
  EXPECT_EQ(PrefixId("plant/line-1"), "plant_line-1_92ce725b");
  for (const std::string& id : ids)
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
              std::string::npos)
        << id;
}

// Whether the bytes are well-formed UTF-8.
bool Utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    // The lead byte gives the length: 0xD0 >> 5 is 6, so two bytes. A continuation byte in this
    // place gives 0.
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Also keeps the loop from standing still at n = 0 and from reading past a sequence cut off at
    // the end.
    if (n == 0 || i + n > s.size()) return false;
    for (int k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(MqttNames, ResultsAreValidUtf8WhateverThePayloadHeld) {
  using ztool::mqtt::FailedMessage;
  // The fixed seed gives the same 2000 inputs in each run, so a failing index can be repeated.
  std::mt19937 random(7);
  int replaced = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string junk(1 + random() % 12, '\0');
    for (char& c : junk) c = char(random());
    const std::string m = FailedMessage("'" + junk + "' is not a number");
    ASSERT_TRUE(Utf8(m)) << i;
    ASSERT_TRUE(m.starts_with("{\"done\":false,\"error\":\"") && m.ends_with("\"}")) << m;
    replaced += m.find("\\uFFFD") != std::string::npos;
  }
  // Makes sure the random bytes really led to replacements, or the loop would prove little.
  EXPECT_GT(replaced, 1000);
  // Good UTF-8 passes unchanged, overlong forms and surrogates do not.
  EXPECT_EQ(FailedMessage("Уровень €"), "{\"done\":false,\"error\":\"Уровень €\"}");
  // An overlong slash, a surrogate and a code point above U+10FFFF: each byte is replaced by
  // itself, giving 2, 3 and 4 marks.
  EXPECT_EQ(FailedMessage("\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80"),
            "{\"done\":false,\"error\":\"\\uFFFD\\uFFFD|\\uFFFD\\uFFFD\\uFFFD|"
            "\\uFFFD\\uFFFD\\uFFFD\\uFFFD\"}");
}

}  // namespace
