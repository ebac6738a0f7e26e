#include "messages.h"

#include <cstdio>
#include <stdexcept>

namespace zentrik::mqtt {

namespace {

constexpr size_t kLongestRequest = 256;

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  return s;
}

// A JSON number as the grammar has it: -?int frac? exp?
bool JsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') ++i;
  else if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Parses a JSON string literal at the start of `s` (no escapes but \" and
// \\, which is all a value needs) and steps over it.
std::string TakeString(std::string_view& s) {
  std::string out;
  size_t i = 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\') {
      if (++i == s.size() || (s[i] != '"' && s[i] != '\\'))
        throw std::invalid_argument("unsupported escape in a JSON string");
    }
    out += s[i];
  }
  if (i == s.size()) throw std::invalid_argument("unterminated JSON string");
  s.remove_prefix(i + 1);
  return out;
}

// {"value": LITERAL} with nothing else in it.
std::string ValueMember(std::string_view s) {
  auto expect = [&](char c, const char* what) {
    s = Trim(s);
    if (s.empty() || s.front() != c) throw std::invalid_argument(what);
    s.remove_prefix(1);
  };
  expect('{', "expected '{'");
  s = Trim(s);
  if (s.empty() || s.front() != '"' || TakeString(s) != "value")
    throw std::invalid_argument("expected {\"value\": ...}");
  expect(':', "expected ':' after \"value\"");
  s = Trim(s);
  std::string value;
  if (!s.empty() && s.front() == '"') {
    value = TakeString(s);
  } else {
    size_t end = 0;
    while (end < s.size() && s[end] != '}' && s[end] != ',' && !Space(s[end])) ++end;
    value = std::string(s.substr(0, end));
    s.remove_prefix(end);
    if (value == "null" || value.empty()) throw std::invalid_argument("no value given");
  }
  expect('}', "only one member, \"value\", is taken");
  if (!Trim(s).empty()) throw std::invalid_argument("text after the JSON object");
  return value;
}

// Ids that Home Assistant takes: [a-zA-Z0-9_-] only.
std::string IdPart(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    out += ok ? c : '_';
  }
  return out;
}

}  // namespace

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + '"';
}

std::string ValueMessage(std::string_view value, bool good, std::string_view type,
                         std::string_view time) {
  bool literal = value == "true" || value == "false" || JsonNumber(value);
  std::string out = "{\"value\": ";
  out += literal ? std::string(value) : JsonString(value);
  out += ", \"good\": ";
  out += good ? "true" : "false";
  out += ", \"type\": " + JsonString(type) + ", \"time\": " + JsonString(time) + "}";
  return out;
}

std::string DoneMessage() { return "{\"done\": true}"; }

std::string FailedMessage(std::string_view error) {
  return "{\"done\": false, \"error\": " + JsonString(error) + "}";
}

std::string RequestedValue(std::string_view payload) {
  if (payload.size() > kLongestRequest) throw std::invalid_argument("payload too long");
  std::string_view s = Trim(payload);
  if (s.empty()) throw std::invalid_argument("empty payload");
  if (s.front() == '{') return ValueMember(s);
  return std::string(s);
}

Discovery DiscoveryFor(const DiscoveryInput& in) {
  const TagTopic& t = *in.tag;
  const bool boolean = in.type == 0;
  const char* component = in.writable ? (boolean ? "switch" : "number")
                                      : (boolean ? "binary_sensor" : "sensor");
  const std::string device = IdPart(in.prefix) + "_" + std::to_string(t.station);
  const std::string id = device + "_" + std::to_string(in.position);
  const std::string state = StateTopic(in.prefix, t);

  auto field = [](const char* name, const std::string& json) {
    return std::string(", ") + JsonString(name) + ": " + json;
  };
  std::string p = "{" + JsonString("name") + ": " + JsonString(t.name);
  p += field("unique_id", JsonString(id));
  p += field("object_id", JsonString(id));
  p += field("state_topic", JsonString(state));
  p += field("value_template", JsonString("{{ value_json.value }}"));
  p += field("availability",
             "[{\"topic\": " + JsonString(GatewayStatusTopic(in.prefix)) +
                 "}, {\"topic\": " + JsonString(StationStatusTopic(in.prefix, t.station)) + "}]");
  p += field("availability_mode", "\"all\"");
  if (boolean) {
    // The template renders JSON true and false as True and False.
    p += field(in.writable ? "state_on" : "payload_on", "\"True\"");
    p += field(in.writable ? "state_off" : "payload_off", "\"False\"");
  }
  if (in.writable) {
    p += field("command_topic", JsonString(state + "/set"));
    if (boolean) {
      p += field("payload_on", "\"true\"");
      p += field("payload_off", "\"false\"");
    } else {
      static const char* const kMin[] = {"", "-32768", "-2147483648", "-3.4e38"};
      static const char* const kMax[] = {"", "32767", "2147483647", "3.4e38"};
      p += field("min", kMin[in.type]);
      p += field("max", kMax[in.type]);
      p += field("step", in.type == 3 ? "0.001" : "1");
      p += field("mode", "\"box\"");
    }
  }
  p += field("device", "{\"identifiers\": [" + JsonString(device) +
                           "], \"name\": " +
                           JsonString(std::string(in.prefix) + " station " +
                                      std::to_string(t.station)) +
                           "}");
  p += "}";
  return {std::string(in.discovery_prefix) + "/" + component + "/" + id + "/config", p};
}

}  // namespace zentrik::mqtt
