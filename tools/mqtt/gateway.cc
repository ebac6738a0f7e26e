#include "gateway.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "messages.h"
#include "output.h"
#include "teg_ref.h"
#include "value_text.h"
#include "zentrik/zentrik.h"
#include "zentrik/zentrik_port.h"

namespace ztool::mqtt {

namespace {

// How often the table is looked at for changes: well inside a poll cycle.
constexpr std::chrono::milliseconds kSampleEvery{5};
// While the poll thread sleeps between cycles: the longest wait, so that
// reconnecting and stopping are not held up, and how early to be back, as
// the cycle's end was seen up to a sample late.
constexpr std::chrono::milliseconds kRestAtMost{100};
constexpr std::chrono::milliseconds kWakeEarly = 2 * kSampleEvery;
constexpr std::chrono::milliseconds kGoodbyeLimit{500};
constexpr std::chrono::seconds kFirstConnectLimit{10};

BrokerOptions WithWill(BrokerOptions b, const std::string& prefix) {
  b.will_topic = GatewayStatusTopic(prefix);
  return b;
}

// All 32 bits of the last value, whatever the type.
uint32_t Bits(int teg) { return uint32_t(ValTegFloatC(teg)); }

}  // namespace

Gateway::Gateway(const GatewayOptions& g, const BrokerOptions& b)
    : o_(g), poller_(LastPolledTeg()), broker_(WithWill(b, g.prefix), *this) {
  const std::vector<Grop> grops = Grops();
  const std::vector<Teg> tegs = Tegs();
  std::map<int, size_t> station_at;
  for (const Grop& gr : grops)
    if (station_at.emplace(gr.station, stations_.size()).second)
      stations_.push_back({gr.station, StationStatusTopic(o_.prefix, gr.station), {}});
  std::vector<TagName> names;
  for (const Teg& t : tegs)
    if (t.grop >= 0) names.push_back({t.index, t.station, t.name});
  for (TagTopic& topic : NameTopics(names)) {
    const Teg& t = tegs[topic.teg];
    const int place = int(tags_.size());
    by_level_[{t.station, topic.level}] = place;
    stations_[station_at.at(t.station)].tags.push_back(place);
    std::string state = StateTopic(o_.prefix, topic);
    tags_.push_back({std::move(topic), std::move(state), t.type, t.index - grops[t.grop].first,
                     t.polled});
  }
}

void Gateway::Run(const std::atomic<bool>& stop) {
  poller_.Start(o_.interval_ms);
  broker_.Connect(kFirstConnectLimit, stop);
  while (!stop) {
    broker_.Serve(NextWait());
    Sample();
    CheckWrites();
  }
  if (!broker_.Up()) return;
  for (Station& s : stations_) {
    s.online = false;
    PublishStation(s);
  }
  broker_.Close(GatewayStatusTopic(o_.prefix), "offline", kGoodbyeLimit);
}

void Gateway::Connected() {
  broker_.Publish(GatewayStatusTopic(o_.prefix), "online", true);
  if (!o_.discovery.empty()) {
    for (const Tag& t : tags_) {
      Discovery d = DiscoveryFor(
          {o_.discovery, o_.prefix, &t.topic, t.type, t.position, !o_.read_only});
      broker_.Publish(d.topic, d.payload, true);
    }
  }
  if (!o_.read_only) broker_.Subscribe(o_.prefix + "/+/+/set");
  if (ready_) PublishAll();
}

std::chrono::milliseconds Gateway::NextWait() const {
  // Nothing is read while the port is lost; the library tries it again on
  // its own schedule.
  if (pending_.empty() && ZentrikPortState() == ZENTRIK_PORT_LOST) return kRestAtMost;
  const auto now = Clock::now();
  if (!pending_.empty() || rest_until_ <= now + kSampleEvery) return kSampleEvery;
  return std::min(kRestAtMost, std::chrono::ceil<std::chrono::milliseconds>(rest_until_ - now));
}

bool Gateway::StationOnline(const Station& s) const {
  for (int i : s.tags)
    if (tags_[i].polled && tags_[i].good) return true;
  return false;
}

void Gateway::Sample() {
  const bool ended = poller_.CycleEnded();
  if (ended_at_) {
    // Nothing changes until the next cycle, a period after the last one
    // began. Its work time is taken a sample after its end was seen: the
    // poll thread stores it just after the last read.
    const auto rest = std::chrono::milliseconds(o_.interval_ms - StredThread()) - kWakeEarly;
    rest_until_ = *ended_at_ + rest;
    ended_at_.reset();
  }
  if (ended) ended_at_ = Clock::now();
  if (!ready_) {
    // Values go out once the first cycle has read them all.
    if (!ended) return;
    ready_ = true;
    for (Tag& t : tags_) {
      t.good = ValTegBad(t.topic.teg) == 1;
      t.bits = Bits(t.topic.teg);
    }
    PublishAll();
    return;
  }
  std::string time;  // one time stamp for the round, made when needed
  for (Tag& t : tags_) {
    bool good = ValTegBad(t.topic.teg) == 1;
    uint32_t bits = Bits(t.topic.teg);
    if (good == t.good && bits == t.bits) continue;
    t.good = good;
    t.bits = bits;
    if (time.empty()) {
      time = UtcNow();
      broker_.Hold(true);
    }
    PublishValue(t, time);
  }
  if (!time.empty()) broker_.Hold(false);
  for (Station& s : stations_) {
    bool online = StationOnline(s);
    if (online != s.online) {
      s.online = online;
      PublishStation(s);
    }
  }
}

void Gateway::PublishValue(const Tag& t, const std::string& time) {
  // As `zentrik read` shows it: no value when the read was not good.
  const Field value = t.good ? ValueField(t.topic.teg, t.type) : Field::Null();
  broker_.Publish(t.state_topic, ValueMessage(value, t.good, TypeName(t.type), time), true);
}

void Gateway::PublishStation(const Station& s) {
  broker_.Publish(s.status_topic, s.online ? "online" : "offline", true);
}

void Gateway::PublishAll() {
  std::string time = UtcNow();
  for (Station& s : stations_) {
    s.online = StationOnline(s);
    PublishStation(s);
  }
  for (const Tag& t : tags_) PublishValue(t, time);
}

void Gateway::Message(std::string_view topic, std::string_view payload, bool retained) {
  std::string result_topic = std::string(topic) + "/result";
  if (retained) {
    // A retained request would be carried out again at every reconnect.
    std::fprintf(stderr, "zentrik mqtt: %.*s: retained write ignored\n", int(topic.size()),
                 topic.data());
    return;
  }
  // PREFIX/STATION/LEVEL/set, as the subscription has it.
  std::string_view rest = topic.substr(o_.prefix.size() + 1);
  rest.remove_suffix(4);
  const size_t slash = rest.find('/');
  const std::string_view digits = rest.substr(0, slash);
  int station = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), station);
  auto at = by_level_.end();
  if (ec == std::errc() && end == digits.data() + digits.size())
    at = by_level_.find({station, std::string(rest.substr(slash + 1))});
  if (at == by_level_.end()) return Answer(result_topic, FailedMessage("unknown tag"));

  const Tag& t = tags_[at->second];
  Value v;
  try {
    v = ParseValue(t.type, RequestedValue(payload), t.topic.name);
  } catch (const std::exception& e) {
    return Answer(result_topic, FailedMessage(e.what()));
  }
  const int teg = t.topic.teg;
  if (auto old = pending_.find(teg); old != pending_.end()) {
    Answer(old->second.result_topic, FailedMessage("replaced by a newer write"));
    pending_.erase(old);
  }
  QueueWrite(teg, v);
  pending_[teg] = {Clock::now() + o_.write_timeout, std::move(result_topic)};
}

void Gateway::CheckWrites() {
  const auto now = Clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const int teg = it->first;
    if (GetWriteTeg(teg) == 1) {
      Answer(it->second.result_topic, DoneMessage());
    } else if (now >= it->second.deadline) {
      StopWriteTeg(teg);
      Answer(it->second.result_topic,
             FailedMessage("no acknowledgement within " +
                           std::to_string(o_.write_timeout.count()) + " ms"));
    } else {
      ++it;
      continue;
    }
    it = pending_.erase(it);
  }
}

void Gateway::Answer(const std::string& result_topic, const std::string& payload) {
  broker_.Publish(result_topic, payload, false);
}

}  // namespace ztool::mqtt
