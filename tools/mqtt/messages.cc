/*
 * Turns the gateway's values, write results and discovery data into JSON, and write requests back
 * into plain value text. Outgoing objects are built as parallel lists of names and fields and
 * printed by the shared JSON functions, so nested objects are printed first and then placed in the
 * outer one as ready text. Incoming payloads are trimmed and taken whole, or, when they start with
 * '{', read by a small parser that moves a string_view forward and throws std::invalid_argument at
 * the first thing it does not accept. The value's type is not checked here, and no state is kept
 * between calls.
 */
#include "messages.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace ztool::mqtt {

namespace {

// In bytes, measured before trimming, so padding counts: 256 bytes pass and 257 are refused.
constexpr size_t kLongestRequest = 256;

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, valid only as long as that text is. Text that is
// all blanks comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  return s;
}

// Parses a JSON string literal at the start of `s` (no escapes but \" and
// \\, which is all a value needs) and steps over it.
std::string TakeString(std::string_view& s) {
  std::string out;
  // The caller has already seen the opening quote at s[0], so the scan starts after it. For
  // "a\"b"} the result is a"b and `s` is left at the closing brace.
  size_t i = 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\') {
      // The index is advanced before it is tested, so a backslash as the last byte throws instead
      // of reading past the end.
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
  // Skips blanks, then requires exactly this character and steps over it. The string_view is the
  // function's own copy, so the caller's view does not move.
  auto expect = [&](char c, const char* what) {
    s = Trim(s);
    if (s.empty() || s.front() != c) throw std::invalid_argument(what);
    s.remove_prefix(1);
  };
  expect('{', "expected '{'");
  s = Trim(s);
  // The order of the tests matters: TakeString may only run once the opening quote is known to be
  // there.
  if (s.empty() || s.front() != '"' || TakeString(s) != "value")
    throw std::invalid_argument("expected {\"value\": ...}");
  expect(':', "expected ':' after \"value\"");
  s = Trim(s);
  std::string value;
  if (!s.empty() && s.front() == '"') {
    value = TakeString(s);
  } else {
    // A bare literal ends at a blank, a comma or the brace. In {"value": 12, "x": 1} the value is
    // 12, and the comma then fails the check for '}'.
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

// One JSON object, as the tool's JSON output prints a record.
std::string Json(const std::vector<std::string>& names, const std::vector<Field>& fields) {
  std::string s;
  AppendJsonObject(s, names, fields);
  return s;
}

// JSON text that goes into a record as it stands: the output prints a
// number's text unchanged, so a nested object or array travels as one.
Field Raw(std::string json) { return Field::Number(std::move(json)); }

std::string JsonText(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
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

// Assigning to `out` drops the previous message but normally keeps the buffer's capacity, so a
// reused string seldom allocates. Type and time are escaped as JSON strings; the value is printed
// according to its field kind.
void ValueMessage(std::string& out, const Field& value, bool good, std::string_view type,
                  std::string_view time) {
  // Written straight into the caller's buffer: thousands a second.
  out = "{\"value\":";
  AppendJsonField(out, value);
  out += good ? ",\"good\":true,\"type\":" : ",\"good\":false,\"type\":";
  AppendJsonString(out, type);
  out += ",\"time\":";
  AppendJsonString(out, time);
  out += '}';
}

std::string DoneMessage() { return Json({"done"}, {Field::Bool(true)}); }

std::string FailedMessage(std::string_view error) {
  return Json({"done", "error"}, {Field::Bool(false), Field::Text(std::string(error))});
}

std::string RequestedValue(std::string_view payload) {
  if (payload.size() > kLongestRequest) throw std::invalid_argument("payload too long");
  std::string_view s = Trim(payload);
  if (s.empty()) throw std::invalid_argument("empty payload");
  if (s.front() == '{') return ValueMember(s);
  return std::string(s);
}

std::string PrefixId(std::string_view prefix) {
  // FNV-1a of the prefix's bytes: the readable part alone maps "завод" and
  // "склад" to the same id.
  uint32_t h = 2166136261u;
  // The bytes are taken as unsigned: a signed char above 0x7F would be sign-extended before the
  // XOR and change the hash, and with it the ids.
  for (unsigned char c : prefix) h = (h ^ c) * 16777619u;
  // Eight hex digits and the terminating zero.
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", h);
  return IdPart(prefix) + "_" + hash;
}

// `in.tag` must not be null and `in.type` must lie in 0 to 3, as it indexes the limit tables
// below. The ids are built from prefix, station and position, not from the tag's name, so a
// renamed tag keeps its id while one that moves within its group gets another.
Discovery DiscoveryFor(const DiscoveryInput& in) {
  const TagTopic& t = *in.tag;
  const bool boolean = in.type == 0;
  const char* component = in.writable ? (boolean ? "switch" : "number")
                                      : (boolean ? "binary_sensor" : "sensor");
  const std::string device = PrefixId(in.prefix) + "_" + std::to_string(t.station);
  const std::string id = device + "_" + std::to_string(in.position);
  const std::string state = StateTopic(in.prefix, t);
  std::string value_template = "{{ value_json.value }}";
  if (in.batch) {
    // The level as a Jinja string literal.
    std::string level;
    // A level such as it's becomes it\'s, so that the quote does not end the Jinja literal. The
    // JSON escaping is applied on top of this when the field is printed.
    for (char c : t.level) {
      if (c == '\\' || c == '\'') level += '\\';
      level += c;
    }
    value_template = "{{ value_json.tags['" + level + "'].value }}";
  }

  std::vector<std::string> names = {"name", "unique_id", "default_entity_id", "state_topic",
                                    "value_template", "availability", "availability_mode",
                                    "device", "origin"};
  // Must stay in the same order as `names`, as the two are matched by place. Availability mode
  // "all" means that the gateway's and the station's status topics must both report available.
  std::vector<Field> fields = {
      Field::Text(t.name),
      Field::Text(id),
      Field::Text(std::string(component) + "." + id),
      Field::Text(in.batch ? StationTopic(in.prefix, t.station) : state),
      Field::Text(value_template),
      Raw("[" + Json({"topic"}, {Field::Text(GatewayStatusTopic(in.prefix))}) + "," +
          Json({"topic"}, {Field::Text(StationStatusTopic(in.prefix, t.station))}) + "]"),
      Field::Text("all"),
      Raw(Json({"identifiers", "name", "manufacturer", "model", "sw_version"},
               {Raw("[" + JsonText(device) + "]"),
                Field::Text(std::string(in.prefix) + " station " + std::to_string(t.station)),
                Field::Text("Zentrik"), Field::Text("serial line station"),
                Field::Text(std::string(in.version))})),
      Raw(Json({"name", "sw_version"},
               {Field::Text("zentrik mqtt"), Field::Text(std::string(in.version))})),
  };
  auto add = [&](const char* name, Field f) {
    names.push_back(name);
    fields.push_back(std::move(f));
  };
  if (boolean) {
    // The template renders JSON true and false as True and False.
    add(in.writable ? "state_on" : "payload_on", Field::Text("True"));
    add(in.writable ? "state_off" : "payload_off", Field::Text("False"));
  } else if (!in.writable) {
    add("state_class", Field::Text("measurement"));
  }
  if (in.writable) {
    add("command_topic", Field::Text(state + "/set"));
    if (boolean) {
      add("payload_on", Field::Text("true"));
      add("payload_off", Field::Text("false"));
    } else {
      // Indexed by type; the empty first entry stands for Boolean, which takes the branch above.
      // The limits are kept as text so that they reach the JSON digit for digit.
      static const char* const kMin[] = {"", "-32768", "-2147483648", "-3.4e38"};
      static const char* const kMax[] = {"", "32767", "2147483647", "3.4e38"};
      add("min", Raw(kMin[in.type]));
      add("max", Raw(kMax[in.type]));
      add("step", Raw(in.type == 3 ? "0.001" : "1"));
      add("mode", Field::Text("box"));
    }
  }
  return {std::string(in.discovery_prefix) + "/" + component + "/" + id + "/config",
          Json(names, fields)};
}

}  // namespace ztool::mqtt
