// The gateway's message payloads: tag values and write results as JSON, the
// value taken from a write request, and Home Assistant discovery.
#pragma once

#include <string>
#include <string_view>

#include "output.h"
#include "topics.h"

namespace ztool::mqtt {

// {"value": V, "good": G, "type": "...", "time": "..."}, the value as the
// tool prints it, written over `out`.
void ValueMessage(std::string& out, const Field& value, bool good, std::string_view type,
                  std::string_view time);

std::string DoneMessage();
std::string FailedMessage(std::string_view error);

// The value text of a write request: the payload itself, or the member
// "value" of a JSON object. Throws std::invalid_argument for anything else.
std::string RequestedValue(std::string_view payload);

// A Home Assistant discovery message: its topic and payload.
struct Discovery {
  std::string topic;
  std::string payload;
};

struct DiscoveryInput {
  std::string_view discovery_prefix;  // e.g. "homeassistant"
  std::string_view prefix;            // the gateway's topic prefix
  const TagTopic* tag;
  int type;        // 0 Boolean, 1 Integer, 2 Timer, 3 Float
  int position;    // the tag's place in its station's group, from 0
  bool writable;   // false with --read-only: a sensor, no command topic
  bool batch;      // the value is in the station's message (--batch)
  std::string_view version;  // of the gateway
};

// The part of the Home Assistant ids made from the gateway's topic prefix:
// readable, and unique for every prefix.
std::string PrefixId(std::string_view prefix);

Discovery DiscoveryFor(const DiscoveryInput& in);

}  // namespace ztool::mqtt
