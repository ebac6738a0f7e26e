/*
 * Publishes the project's tags as retained MQTT topics and turns write requests from the broker
 * into queued writes. Run drives everything on one thread: it serves the broker link, then reacts
 * to finished poll cycles, write deadlines and the end of the start-up sweep. The poll thread only
 * signals an eventfd, so tags, stations and pending writes need no lock here. Each cycle compares
 * live values with the last ones seen and publishes the differences, while a new session gets
 * everything again. The first session also collects the broker's retained topics to clear out
 * those the project no longer has.
 */
#include "gateway.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "output.h"
#include "teg_ref.h"
#include "value_text.h"
#include "zentrik/zentrik.h"

namespace ztool::mqtt {

namespace {

// The longest the broker link is served without looking at stop requests.
constexpr std::chrono::milliseconds kServeAtMost{500};
constexpr std::chrono::milliseconds kGoodbyeLimit{500};
constexpr std::chrono::seconds kFirstConnectLimit{10};
// How long the retained topics of the broker are collected at the start.
constexpr std::chrono::seconds kSweepLimit{5};
// Write results kept while the broker is away; beyond, the oldest go.
constexpr size_t kUnsentMax = 100;

// Works on its own copy of the options. The will topic has to be in place before the link is
// constructed, which is why this runs in the member initializer list.
BrokerOptions WithWill(BrokerOptions b, const std::string& prefix) {
  b.will_topic = GatewayStatusTopic(prefix);
  return b;
}

// An empty string is refused, and so is a sign: "12" passes, "-1" does not.
bool Digits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Gateway::Gateway(const GatewayOptions& g, const BrokerOptions& b)
    : o_(g), broker_(WithWill(b, g.prefix), *this) {
  where_ = broker_.Where();
  const std::vector<Grop> grops = Grops();
  const std::vector<Teg> tegs = Tegs();
  // Several groups may share a station number. Only the first one adds an entry to stations_, and
  // the map remembers its index.
  std::map<int, size_t> station_at;
  for (const Grop& gr : grops)
    if (station_at.emplace(gr.station, stations_.size()).second)
      stations_.push_back({gr.station, StationStatusTopic(o_.prefix, gr.station),
                           StationTopic(o_.prefix, gr.station), {}});
  std::vector<TagName> names;
  // A tag without a group has no station to publish under, and grops[t.grop] below needs a valid
  // index.
  for (const Teg& t : tegs)
    if (t.grop >= 0) names.push_back({t.index, t.station, t.name});
  for (TagTopic& topic : NameTopics(names)) {
    const Teg& t = tegs[topic.teg];
    // The tag's index in tags_ is what by_level_ and the station's list store, so tags_ must keep
    // its order after construction.
    const int place = int(tags_.size());
    by_level_[{t.station, topic.level}] = place;
    stations_[station_at.at(t.station)].tags.push_back(place);
    // Built before the push_back below, which moves the topic away. The position is counted within
    // the group: index 12 in a group starting at 10 gives 2.
    std::string state = StateTopic(o_.prefix, topic);
    tags_.push_back({std::move(topic), std::move(state), t.type, t.index - grops[t.grop].first,
                     t.polled});
  }
  if (!o_.discovery.empty())
    for (const Tag& t : tags_)
      discovery_.push_back(DiscoveryFor({o_.discovery, o_.prefix, &t.topic, t.type, t.position,
                                         !o_.read_only, o_.batch, ZENTRIK_VERSION}));
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Gateway::~Gateway() {
  // Once this returns the poll thread no longer calls OnCycle.
  ZentrikPollSetCycleFn(nullptr, nullptr);
  // Closed only after the callback is cleared, or a late cycle could write to a closed descriptor
  // or one reused for something else.
  close(wake_);
}

// Runs on the poll thread and touches nothing but the descriptor. Reading tags or publishing from
// here would race with Run.
void ZENTRIK_CALL Gateway::OnCycle(uint32_t, void* self) {
  const uint64_t one = 1;
  // The counter only saturates after 2^64 - 2 cycles unread.
  [[maybe_unused]] ssize_t n = write(static_cast<Gateway*>(self)->wake_, &one, sizeof one);
}

bool Gateway::TakeWake() {
  // Reading resets the counter to zero, so several cycles since the last look count as one. With
  // none, the non-blocking read fails and the result is false.
  uint64_t n = 0;
  return read(wake_, &n, sizeof n) == ssize_t(sizeof n) && n > 0;
}

void Gateway::Run(const std::atomic<bool>& stop) {
  // Registered before polling starts, so that the first cycle already wakes the loop.
  ZentrikPollSetCycleFn(OnCycle, this);
  poller_.Start(o_.interval_ms);
  broker_.Connect(kFirstConnectLimit, stop);
  while (!stop) {
    broker_.Serve(NextWait(), wake_);
    if (sweeping_ && Clock::now() >= sweep_until_) EndSweep();
    // Values change only within a cycle: they are looked at once it ended.
    if (TakeWake())
      CycleEnded();
    else if (!pending_.empty())
      CheckWrites();
  }
  // The status messages below would be dropped on a dead link.
  if (!broker_.Up()) return;
  for (Station& s : stations_) {
    s.online = false;
    PublishStation(s);
  }
  // After a clean disconnect the broker discards the will, so the offline status has to be sent
  // explicitly.
  broker_.Close(GatewayStatusTopic(o_.prefix), "offline", kGoodbyeLimit);
}

void Gateway::PrintUp() {
  if (said_up_) return;
  said_up_ = true;
  int polled = 0;
  for (const Tag& t : tags_) polled += t.polled;
  std::fprintf(stderr,
               "zentrik mqtt: up: broker %s, prefix %s, %zu stations, %zu tags (%d polled)%s\n",
               where_.c_str(), o_.prefix.c_str(), stations_.size(), tags_.size(), polled,
               o_.read_only ? ", read-only" : "");
}

void Gateway::Connected() {
  PrintUp();
  if (!swept_) {
    // The retained topics come first; our own status, published after the
    // subscriptions, comes back once they are all in.
    sweeping_ = true;
    // A reconnect before the sweep has ended comes through here again and starts it over with an
    // empty list.
    sweep_until_ = Clock::now() + kSweepLimit;
    left_over_.clear();
    broker_.Subscribe(o_.prefix + "/#");
    if (!o_.discovery.empty()) broker_.Subscribe(o_.discovery + "/+/+/config");
  }
  broker_.Publish(GatewayStatusTopic(o_.prefix), "online", true);
  for (const Discovery& d : discovery_) broker_.Publish(d.topic, d.payload, true);
  if (!o_.read_only && !sweeping_) broker_.Subscribe(o_.prefix + "/+/+/set");
  if (ready_) PublishAll();
  SendResults();
}

std::chrono::milliseconds Gateway::NextWait() const {
  // The wait ends at the earliest of the stop check, a write deadline and the sweep limit.
  // Rounding up matters: with 0.4 ms left, 0 would make the loop spin until the deadline, while 1
  // ms passes it.
  auto until = Clock::now() + kServeAtMost;
  for (const auto& [teg, p] : pending_) until = std::min(until, p.deadline);
  if (sweeping_) until = std::min(until, sweep_until_);
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
}

// One good tag is enough. A station without tags counts as offline.
bool Gateway::StationOnline(const Station& s) const {
  for (int i : s.tags)
    if (tags_[i].good) return true;
  return false;
}

void Gateway::CycleEnded() {
  const bool first = !ready_;
  ready_ = true;
  std::string time;  // one time stamp for the round, made when needed
  int sent = 0;
  // The socket is corked from the second message of a round on, so that
  // the round leaves in as few segments as fit; one message needs none.
  auto next = [&] {
    if (time.empty()) time = UtcNow();
    if (++sent == 2) broker_.Hold(true);
  };
  for (Station& s : stations_) {
    bool changed = false;
    for (int i : s.tags) {
      Tag& t = tags_[i];
      uint32_t bits = 0;
      const bool good = ZentrikTegLive(t.topic.teg, &bits) == 1;
      // Bits of an unreadable tag are zeroed, so that a tag staying bad never looks changed.
      if (!good) bits = 0;
      // The first cycle skips this test, so every tag is stored even if it matches its initial
      // state.
      if (!first && good == t.good && bits == t.bits) continue;
      t.good = good;
      t.bits = bits;
      changed = true;
      if (o_.batch || first) continue;
      next();
      PublishValue(t, time);
    }
    if (first) continue;
    if (o_.batch && changed) {
      next();
      PublishBatch(s, time);
    }
    // Judged after the loop above has updated all the station's tags.
    const bool online = StationOnline(s);
    if (online != s.online) {
      s.online = online;
      next();
      PublishStation(s);
    }
  }
  // Mirrors the test in next(): with three messages the hold starts before the second and ends
  // after the third; with one there is nothing to release.
  if (sent >= 2) broker_.Hold(false);
  // Values go out once the first cycle has read them all.
  if (first) PublishAll();
  CheckWrites();
}

void Gateway::PublishValue(const Tag& t, const std::string& time) {
  // As `zentrik read` shows it: no value unless read live.
  const Field value = t.good ? ValueField(t.bits, t.type) : Field::Null();
  ValueMessage(payload_, value, t.good, TypeName(t.type), time);
  broker_.Publish(t.state_topic, payload_, true);
}

// Carries all the station's tags, not just the changed ones, since the retained message replaces
// the previous one whole.
void Gateway::PublishBatch(const Station& s, const std::string& time) {
  payload_ = "{\"time\":";
  AppendJsonString(payload_, time);
  payload_ += ",\"tags\":{";
  for (size_t k = 0; k < s.tags.size(); ++k) {
    const Tag& t = tags_[s.tags[k]];
    if (k) payload_ += ',';
    AppendJsonString(payload_, t.topic.level);
    payload_ += ":{\"value\":";
    AppendJsonField(payload_, t.good ? ValueField(t.bits, t.type) : Field::Null());
    payload_ += t.good ? ",\"good\":true}" : ",\"good\":false}";
  }
  payload_ += "}}";
  broker_.Publish(s.batch_topic, payload_, true);
}

void Gateway::PublishStation(const Station& s) {
  broker_.Publish(s.status_topic, s.online ? "online" : "offline", true);
}

void Gateway::PublishAll() {
  const std::string time = UtcNow();
  broker_.Hold(true);
  for (Station& s : stations_) {
    // Recomputed and stored, so that the next CycleEnded compares with what was published here.
    s.online = StationOnline(s);
    PublishStation(s);
    if (o_.batch) PublishBatch(s, time);
  }
  if (!o_.batch)
    for (const Tag& t : tags_) PublishValue(t, time);
  broker_.Hold(false);
}

// Depends on the mode: with batch on, the single-tag topics are not listed, so those left by a run
// without it are swept away, and the other way round.
std::set<std::string> Gateway::OwnTopics() const {
  std::set<std::string> own = {GatewayStatusTopic(o_.prefix)};
  for (const Station& s : stations_) {
    own.insert(s.status_topic);
    if (o_.batch) own.insert(s.batch_topic);
  }
  if (!o_.batch)
    for (const Tag& t : tags_) own.insert(t.state_topic);
  for (const Discovery& d : discovery_) own.insert(d.topic);
  return own;
}

void Gateway::Sweep(std::string_view topic, std::string_view payload) {
  const std::string own_prefix = o_.prefix + "/";
  bool ours = false;
  if (topic.starts_with(own_prefix)) {
    // PREFIX/STATION, PREFIX/STATION/status and PREFIX/STATION/LEVEL.
    std::string_view rest = topic.substr(own_prefix.size());
    // With prefix "plant", "plant/5" and "plant/5/temp" qualify; "plant/x/temp" and
    // "plant/5/temp/set" do not, for want of a number or for a slash too many.
    const size_t slash = rest.find('/');
    const std::string_view level = slash == rest.npos ? "" : rest.substr(slash + 1);
    ours = Digits(rest.substr(0, slash)) && level.find('/') == level.npos &&
           (slash == rest.npos || !level.empty());
  } else if (!o_.discovery.empty() && topic.starts_with(o_.discovery + "/")) {
    // A configuration whose state topic is one of ours.
    std::string key = "\"state_topic\":";
    AppendJsonString(key, own_prefix);
    // Dropping the closing quote turns the JSON string into the start of one:
    // "state_topic":"plant/ matches whatever station follows.
    key.pop_back();
    const size_t at = payload.find(key);
    if (at != payload.npos) {
      std::string_view after = payload.substr(at + key.size());
      // The station number ends at a slash, or at the quote when the state topic is the station's
      // own batch topic.
      const size_t end = after.find_first_of("/\"");
      ours = end != after.npos && Digits(after.substr(0, end));
    }
  }
  if (ours && !OwnTopics().contains(std::string(topic))) left_over_.emplace_back(topic);
}

void Gateway::EndSweep() {
  sweeping_ = false;
  swept_ = true;
  broker_.Unsubscribe(o_.prefix + "/#");
  if (!o_.discovery.empty()) broker_.Unsubscribe(o_.discovery + "/+/+/config");
  // An empty retained payload makes the broker forget the topic.
  for (const std::string& topic : left_over_) broker_.Publish(topic, "", true);
  if (!left_over_.empty())
    std::fprintf(stderr,
                 "zentrik mqtt: removed %zu retained topics of tags and stations no longer in "
                 "the project\n",
                 left_over_.size());
  left_over_.clear();
  // Until now requests arrived through the wider PREFIX/# subscription. Holding both at once could
  // deliver a request twice.
  if (!o_.read_only) broker_.Subscribe(o_.prefix + "/+/+/set");
}

void Gateway::Message(std::string_view topic, std::string_view payload, bool retained) {
  if (sweeping_) {
    if (retained) return Sweep(topic, payload);
    // Other live messages fall through, so write requests are served during the sweep too.
    if (topic == GatewayStatusTopic(o_.prefix)) return EndSweep();
  }
  // PREFIX/STATION/LEVEL/set, as the subscription has it.
  if (o_.read_only || !topic.starts_with(o_.prefix + "/") || !topic.ends_with("/set")) return;
  std::string result_topic = std::string(topic) + "/result";
  if (retained) {
    // A retained request would be carried out again at every reconnect.
    std::fprintf(stderr, "zentrik mqtt: %.*s: retained write ignored\n", int(topic.size()),
                 topic.data());
    return;
  }
  std::string_view rest = topic.substr(o_.prefix.size() + 1);
  rest.remove_suffix(4);
  const size_t slash = rest.find('/');
  const std::string_view digits = rest.substr(0, slash);
  int station = -1;
  // The whole level must be a number: "5a" stops at the "a" and is answered as an unknown tag.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), station);
  auto at = by_level_.end();
  if (ec == std::errc() && end == digits.data() + digits.size() && slash != rest.npos)
    at = by_level_.find({station, std::string(rest.substr(slash + 1))});
  if (at == by_level_.end()) return Answer(result_topic, FailedMessage("unknown tag"));

  const Tag& t = tags_[at->second];
  // It would wait in the queue until someone switched the tag on.
  if (!t.polled) return Answer(result_topic, FailedMessage("tag not polled"));
  Value v;
  try {
    v = ParseValue(t.type, RequestedValue(payload), t.topic.name);
  } catch (const std::exception& e) {
    return Answer(result_topic, FailedMessage(e.what()));
  }
  const int teg = t.topic.teg;
  // Each tag has at most one pending write, so the requester of the older one gets its answer
  // before the entry is reused.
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
    // Tested before the deadline, so an acknowledgement seen late still counts as done.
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
    // Only answered writes get here; erase returns the next entry, which keeps the iterator valid.
    it = pending_.erase(it);
  }
}

void Gateway::Answer(const std::string& result_topic, const std::string& payload) {
  // Results are not retained and PublishAll does not repeat them, so they are queued while the
  // link is down. After 103 answers the last 100 are kept and 3 are counted as dropped.
  if (broker_.Up()) return broker_.Publish(result_topic, payload, false);
  if (unsent_.size() == kUnsentMax) {
    unsent_.pop_front();
    ++dropped_results_;
  }
  unsent_.push_back({result_topic, payload});
}

void Gateway::SendResults() {
  if (dropped_results_ > 0)
    std::fprintf(stderr,
                 "zentrik mqtt: %d write results dropped while the broker was away (the oldest; "
                 "%zu kept)\n",
                 dropped_results_, unsent_.size());
  dropped_results_ = 0;
  for (const Result& r : unsent_) broker_.Publish(r.topic, r.payload, false);
  unsent_.clear();
}

}  // namespace ztool::mqtt
