#include "gateway.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "messages.h"
#include "value_forms.h"
#include "zentrik.h"

namespace zentrik::mqtt {

namespace {

constexpr const char* kTypeNames[] = {"Boolean", "Integer", "Timer", "Float"};
// How often the table is looked at for changes: well inside a poll cycle.
constexpr std::chrono::milliseconds kSampleEvery{5};
// Values go out once every polled tag has been read well, or after this,
// so that a start does not publish a burst of values not read yet.
constexpr std::chrono::milliseconds kFirstCycleLimit{3000};
constexpr std::chrono::milliseconds kGoodbyeLimit{500};
constexpr std::chrono::seconds kFirstConnectLimit{10};

std::vector<TagName> ProjectNames() {
  std::vector<TagName> out;
  int n = GetAllSizeTeg();
  for (int teg = 0; teg < n; ++teg) {
    int32_t aktiv, len, type, kon;
    unsigned char name[17] = {};
    GetInfoTeg(teg, &aktiv, name, &len, &type, &kon);
    out.push_back({teg, kon, std::string(reinterpret_cast<char*>(name), size_t(len))});
  }
  return out;
}

bool Queue(int teg, int type, uint32_t bits) {
  switch (type) {
    case 0: return WriteBoolean(teg, int32_t(bits)) != 0;
    case 1: return WriteInteger(teg, int32_t(bits)) != 0;
    case 2: return WriteTimer(teg, int32_t(bits)) != 0;
    case 3: return WriteFloat(teg, std::bit_cast<float>(bits)) != 0;
  }
  return false;
}

}  // namespace

Gateway::Gateway(const GatewayOptions& g, const BrokerOptions& b)
    : o_(g), session_([&] {
        BrokerOptions with_will = b;
        with_will.will_topic = GatewayStatusTopic(g.prefix);
        return with_will;
      }(), *this) {
  std::map<int, size_t> station_at;
  for (int grop = 0; grop < GetAllGropTeg(); ++grop) {
    int32_t aktiv, first, num;
    int addr = GetInfoGrop(grop, &aktiv, &first, &num);
    if (station_at.emplace(addr, stations_.size()).second)
      stations_.push_back({addr, StationStatusTopic(o_.prefix, addr), {}});
  }
  for (TagTopic& t : NameTopics(ProjectNames())) {
    int teg = t.teg;
    int32_t grop = 0, aktiv = 0, first = 0, num = 0;
    FingGrop(t.station, &grop);
    GetInfoGrop(grop, &aktiv, &first, &num);
    auto at = station_at.find(t.station);
    if (at == station_at.end()) continue;  // a tag outside every group
    Tag tag{t, StateTopic(o_.prefix, t), GetTegType(teg) & 3, teg - first,
            aktiv == 1 && GetTegAktiv(teg) != 0};
    by_level_[{t.station, t.level}] = int(tags_.size());
    stations_[at->second].tags.push_back(int(tags_.size()));
    tags_.push_back(std::move(tag));
  }
}

void Gateway::Run(const std::atomic<bool>& stop) {
  started_ = Clock::now();
  session_.Connect(kFirstConnectLimit, stop);
  while (!stop) {
    session_.Serve(kSampleEvery);
    Sample();
    CheckWrites();
  }
  if (!session_.Up()) return;
  for (Station& s : stations_) {
    s.online = false;
    PublishStation(s);
  }
  session_.Close(GatewayStatusTopic(o_.prefix), "offline", kGoodbyeLimit);
}

void Gateway::Connected() {
  session_.Publish(GatewayStatusTopic(o_.prefix), "online", true);
  if (!o_.discovery.empty()) {
    for (const Tag& t : tags_) {
      Discovery d = DiscoveryFor(
          {o_.discovery, o_.prefix, &t.topic, t.type, t.position, !o_.read_only});
      session_.Publish(d.topic, d.payload, true);
    }
  }
  if (!o_.read_only) session_.Subscribe(o_.prefix + "/+/+/set");
  if (ready_) PublishAll();
}

bool Gateway::StationOnline(const Station& s) const {
  for (int i : s.tags)
    if (tags_[i].polled && tags_[i].good) return true;
  return false;
}

void Gateway::Sample() {
  if (!ready_) {
    bool all = true;
    for (const Tag& t : tags_) all = all && (!t.polled || ValTegBad(t.topic.teg) == 1);
    if (!all && Clock::now() - started_ < kFirstCycleLimit) return;
    ready_ = true;
    for (Tag& t : tags_) {
      t.good = ValTegBad(t.topic.teg) == 1;
      t.bits = uint32_t(ValTegTimer(t.topic.teg));
    }
    PublishAll();
    return;
  }
  std::string time;  // one time stamp for the round, made when needed
  for (Tag& t : tags_) {
    bool good = ValTegBad(t.topic.teg) == 1;
    // All 32 bits, whatever the type; the form decides what they mean.
    uint32_t bits = uint32_t(ValTegTimer(t.topic.teg));
    if (good == t.good && bits == t.bits) continue;
    t.good = good;
    t.bits = bits;
    if (time.empty()) time = ztool::UtcNow();
    PublishValue(t, time);
  }
  for (Station& s : stations_) {
    bool online = StationOnline(s);
    if (online != s.online) {
      s.online = online;
      PublishStation(s);
    }
  }
}

void Gateway::PublishValue(const Tag& t, const std::string& time) {
  session_.Publish(t.state_topic,
                   ValueMessage(ztool::FormatValue(t.type, t.bits), t.good, kTypeNames[t.type], time),
                   true);
}

void Gateway::PublishStation(const Station& s) {
  session_.Publish(s.status_topic, s.online ? "online" : "offline", true);
}

void Gateway::PublishAll() {
  std::string time = ztool::UtcNow();
  for (Station& s : stations_) {
    s.online = StationOnline(s);
    PublishStation(s);
  }
  for (const Tag& t : tags_) PublishValue(t, time);
}

void Gateway::Message(std::string_view topic, std::string_view payload, bool retained) {
  // PREFIX/STATION/LEVEL/set; the subscription guarantees the shape.
  std::string_view rest = topic.substr(o_.prefix.size() + 1);
  rest.remove_suffix(4);
  size_t slash = rest.find('/');
  std::string result_topic = std::string(topic) + "/result";
  if (retained) {
    // A retained request would be carried out again at every reconnect.
    std::fprintf(stderr, "zentrik mqtt: %.*s: retained write ignored\n", int(topic.size()),
                 topic.data());
    return;
  }
  int station = -1;
  std::string_view digits = rest.substr(0, slash);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), station);
  auto at = by_level_.end();
  if (ec == std::errc() && end == digits.data() + digits.size())
    at = by_level_.find({station, std::string(rest.substr(slash + 1))});
  if (at == by_level_.end()) return Answer(result_topic, FailedMessage("unknown tag"));
  const Tag& t = tags_[at->second];
  uint32_t bits;
  try {
    bits = ztool::ParseValue(t.type, RequestedValue(payload));
  } catch (const std::invalid_argument& e) {
    return Answer(result_topic, FailedMessage(e.what()));
  }
  auto old = pending_.find(t.topic.teg);
  if (old != pending_.end()) {
    Answer(old->second.result_topic, FailedMessage("replaced by a newer write"));
    pending_.erase(old);
  }
  Queue(t.topic.teg, t.type, bits);
  pending_[t.topic.teg] = {Clock::now() + o_.write_timeout, std::move(result_topic)};
}

void Gateway::CheckWrites() {
  auto now = Clock::now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    int teg = it->first;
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
  session_.Publish(result_topic, payload, false);
}

}  // namespace zentrik::mqtt
