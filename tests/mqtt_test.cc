// The gateway against a mosquitto broker of the test's own and the real
// simulator: values, changes, writes, availability, faults, secrets.
#include <gtest/gtest.h>
#include <signal.h>

#include <bit>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "mqtt_support.h"
#include "project_patch.h"

namespace {

using namespace std::chrono_literals;
using zsim::Type;

// The raw bits of a float, as the simulator's memory holds them: 1.5f is 0x3FC00000. With them a
// Peek can be compared exactly, with no tolerance.
constexpr uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

// "Уровень" in Windows-1251.
const std::string kCyrillic = "\xD3\xF0\xEE\xE2\xE5\xED\xFC";

// Each tag is a name, a type, an address and a first value, and its place in this list becomes its
// number in topics and ids: Run is 0, Level 1, the two Dup 4 and 5, the Cyrillic one 7. Addresses
// leave room for the size, 2 bytes for an Integer and 4 for a Timer or Float. 70000 needs more
// than 16 bits. Tests rely on these numbers and on the count, so a tag put in between shifts what
// they expect.
zsim::StationDef Pumps() {
  return {3,
          {{"Run", Type::Boolean, 0x0100, 1},
           {"Level", Type::Integer, 0x0102, 1234},
           {"Hours", Type::Timer, 0x0104, 70000},
           {"Temp", Type::Float, 0x0108, FloatBits(21.5f)},
           {"Dup", Type::Integer, 0x010C, 5},
           {"Dup", Type::Integer, 0x010E, 6},
           {"A/B+#", Type::Boolean, 0x0110, 0},
           {kCyrillic, Type::Integer, 0x0112, uint32_t(-5)},
           {"Ramp", Type::Integer, 0x0114, 0, zsim::Change::Ramp}}};
}

zsim::StationDef Mixer(uint8_t addr = 5) {
  return {addr, {{"Level", Type::Float, 0x0100, FloatBits(1.5f)}}};
}

// The payload without its time stamp.
std::string WithoutTime(const std::string& payload) {
  return payload.substr(0, payload.find(",\"time\":"));
}

// Gives each test its own simulator, project folder and broker, as gtest builds the fixture anew
// every time. The simulator has to run before MakeProject, which asks stations 3 and 5 over its
// line. Gateways live in the test body, so they are gone before the members here, which go in
// reverse order, the broker first. A derived fixture passes its broker configuration through the
// constructor.
class MqttTest : public ::testing::Test {
 protected:
  explicit MqttTest(const std::string& broker_conf = "allow_anonymous true\n")
      : sim({.baud = 0, .turnaround_us = 2000}), broker(broker_conf) {
    sim.AddStation(Pumps());
    sim.AddStation(Mixer());
    sim.Start();
    MakeProject(sim, {3, 5}, project.path());
  }

  // Returns once the process is forked, not when it is online, so a test waits for a status or a
  // value before it acts. Letting go of the pointer kills a gateway that was not stopped, without
  // a clean goodbye.
  std::unique_ptr<GatewayProcess> Start(const std::vector<std::string>& more = {},
                                        const std::vector<std::string>& env = {}) {
    return std::make_unique<GatewayProcess>(
        GatewayArgs(sim.SlavePath(), project.path(), broker.port(), more), env);
  }
  // A subscriber to everything under the prefix, and the gateway online.
  std::unique_ptr<Subscriber> Watch(const std::string& prefix = "zentrik") {
    // Waits for its own subscription only; the caller waits for the gateway. It may come before
    // the gateway is up or after: what is retained reaches it either way.
    auto s = std::make_unique<Subscriber>(broker.port());
    s->Subscribe(prefix + "/#");
    return s;
  }

  zsim::Simulator sim;
  TempDir project;
  Broker broker;
};

TEST_F(MqttTest, EveryTagIsPublishedRetainedWithItsValueForm) {
  auto gw = Start();
  auto early = Watch();
  ASSERT_FALSE(early->WaitFor("zentrik/status", Has("online")).topic.empty()) << gw->Stderr();
  ASSERT_FALSE(early->WaitFor("zentrik/3/Ramp").topic.empty());
  // A subscriber that comes later gets all of it from the broker.
  auto s = Watch();
  // Names become topics: `/`, `+` and `#` have a meaning in MQTT and turn into `_`, so A/B+# gives
  // A_B__. The Windows-1251 name is published in UTF-8. A name used twice gets its tag number,
  // Dup~4 and Dup~5, with nothing under plain Dup.
  struct Case {
    std::string topic, value, type;
  } cases[] = {
      {"zentrik/3/Run", "true", "Boolean"},
      {"zentrik/3/Level", "1234", "Integer"},
      {"zentrik/3/Hours", "70000", "Timer"},
      {"zentrik/3/Temp", "21.5", "Float"},
      {"zentrik/3/Dup~4", "5", "Integer"},
      {"zentrik/3/Dup~5", "6", "Integer"},
      {"zentrik/3/A_B__", "false", "Boolean"},
      {"zentrik/3/\xD0\xA3\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD0\xBD\xD1\x8C", "-5", "Integer"},
      {"zentrik/5/Level", "1.5", "Float"},
  };
  for (const Case& c : cases) {
    // The broker sets the retain flag on what it hands to a new subscription, not on live messages
    // to one that already stands. So `retained` is checked on this later subscriber and not on
    // `early`.
    Message m = s->WaitFor(c.topic, {}, 5s);
    ASSERT_FALSE(m.topic.empty()) << c.topic;
    EXPECT_TRUE(m.retained) << c.topic;
    std::string head = "{\"value\":" + c.value + ",\"good\":true,\"type\":\"" + c.type +
                       "\",\"time\":\"20";
    EXPECT_EQ(m.payload.substr(0, head.size()), head) << c.topic;
    EXPECT_TRUE(m.payload.ends_with("Z\"}")) << m.payload;
    // The time is 24 characters, such as 2026-01-01T00:00:00.000Z. Two of them, the 20, are in
    // `head` already, which leaves 22, and the closing quote and brace make 24 again.
    EXPECT_EQ(m.payload.size(), head.size() + 24) << m.payload;  // 2026-..-..T..:..:..._Z"}
  }
  for (const char* t : {"zentrik/status", "zentrik/3/status", "zentrik/5/status"}) {
    Message m = s->WaitFor(t);
    EXPECT_EQ(m.payload, "online") << t;
    EXPECT_TRUE(m.retained) << t;
  }
  EXPECT_TRUE(s->On("zentrik/3/Dup").empty());
}

TEST_F(MqttTest, ChangesArriveAndNothingElse) {
  auto gw = Start();
  auto s = Watch();
  ASSERT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
  // The ramp moves by itself every 500 ms.
  ASSERT_FALSE(s->WaitFor("zentrik/3/Ramp", Has("\"value\":2,")).topic.empty());
  // Changes the station's memory behind the gateway's back, so only polling can bring the news.
  // -300 in the tag's two bytes is 0xFED4 and must come out signed. The comma in the searched text
  // closes the number, so -3000 would not match.
  sim.Poke(3, 0x0102, 2, uint32_t(-300));
  EXPECT_FALSE(s->WaitFor("zentrik/3/Level", Has("\"value\":-300,")).topic.empty());
  sim.Poke(3, 0x0108, 4, FloatBits(0.1f));
  EXPECT_FALSE(s->WaitFor("zentrik/3/Temp", Has("\"value\":0.1,")).topic.empty());
  // Several poll cycles: a still tag gets no message that repeats the one
  // before it (a read that fails on a loaded machine is a change).
  std::this_thread::sleep_for(1s);
  for (const char* topic : {"zentrik/3/Level", "zentrik/3/Hours", "zentrik/3/status"}) {
    std::vector<Message> got = s->On(topic);
    for (size_t i = 1; i < got.size(); ++i)
      EXPECT_NE(WithoutTime(got[i].payload), WithoutTime(got[i - 1].payload)) << topic;
  }
  EXPECT_FALSE(s->On("zentrik/3/Hours").empty());
}

TEST_F(MqttTest, WritesReachTheStationAndAreAnswered) {
  auto gw = Start();
  auto s = Watch();
  ASSERT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
  // A payload is a bare value or an object with the one member value, with spaces and tabs
  // allowed. -32768 is 0x8000 in two bytes, and the quoted "-1" fills all four bytes of the Timer.
  // "1 500,5" has a space between thousands and a decimal comma and means 1500.5; "Истина" is
  // Russian for True.
  struct Case {
    std::string tag, payload;
    uint16_t addr;
    int size;
    uint32_t want;
  } cases[] = {
      {"Level", "4321", 0x0102, 2, 4321},
      {"Level", " {\"value\" :\t-32768 } ", 0x0102, 2, 0x8000},
      {"Hours", "{\"value\":\"-1\"}", 0x0104, 4, 0xFFFFFFFF},
      {"Temp", "22.25", 0x0108, 4, FloatBits(22.25f)},
      {"Temp", "1 500,5", 0x0108, 4, FloatBits(1500.5f)},
      {"Run", "false", 0x0100, 1, 0},
      {"Run", "Истина", 0x0100, 1, 1},
      {"Run", "{\"value\": false}", 0x0100, 1, 0},
      {"Dup~5", "77", 0x010E, 2, 77},
  };
  for (const Case& c : cases) {
    s->Clear();
    s->Publish("zentrik/3/" + c.tag + "/set", c.payload);
    Message r = s->WaitFor("zentrik/3/" + c.tag + "/set/result");
    EXPECT_EQ(r.payload, "{\"done\":true}") << c.tag << " " << c.payload;
    EXPECT_FALSE(r.retained);
    // Read at once, with no waiting: done:true has to mean that the value is already in the
    // station, not merely queued.
    EXPECT_EQ(sim.Peek(3, c.addr, c.size), c.want) << c.tag << " " << c.payload;
  }
  // The value read back is published.
  EXPECT_FALSE(s->WaitFor("zentrik/3/Dup~5", Has("\"value\":77,")).topic.empty());
}

// Under late replies, missed or queued meanwhile, done:true still means the
// station holds the value: a late acknowledgement of one write is never
// taken for the next, as for a slider's writes 20 to 60 ms apart.
TEST_F(MqttTest, DoneUnderLateRepliesMeansTheStationHoldsTheValue) {
  auto gw = Start();
  auto s = Watch();
  ASSERT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
  int value = 100;
  for (const char* rule : {"late=150@chance=0.2", "busy=150@chance=0.2"}) {
    SCOPED_TRACE(rule);
    sim.SetFaults(3, {});
    sim.AddFault(3, zsim::ParseFault(rule));
    int done = 0;
    for (int i = 0; i < 20; ++i) {
      s->Clear();
      // Every write of the test has a value of its own: the first turn sends 101 and then 102, the
      // next 103 and 104. Were a value used twice, Peek could find it left from an earlier write
      // and hide a wrong done:true. The pause between the two grows from 20 to 58 ms over the
      // twenty turns.
      value += 2;
      s->Publish("zentrik/3/Level/set", std::to_string(value - 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + 2 * i));
      s->Publish("zentrik/3/Level/set", std::to_string(value));
      ASSERT_TRUE(WaitUntil(
          [&] { return s->On("zentrik/3/Level/set/result").size() >= 2; }, 15s));
      const std::vector<Message> r = s->On("zentrik/3/Level/set/result");
      // Under faults a write may fail; only a false done:true is an error. The count below keeps
      // the test from passing with few or no successes.
      if (r[1].payload != "{\"done\":true}") continue;
      ++done;
      EXPECT_EQ(sim.Peek(3, 0x0102, 2), uint32_t(value)) << "done:true for " << value;
    }
    EXPECT_GT(done, 10);
  }
  EXPECT_GT(sim.FaultCounts()["late"], 0u);
  EXPECT_GT(sim.FaultCounts()["busy"], 0u);
}

TEST_F(MqttTest, BadWritesAreRefusedBeforeAnythingIsSent) {
  auto gw = Start();
  auto s = Watch();
  ASSERT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
  // The error goes out inside a JSON string, so its own quotes come escaped, which is why one
  // expected text holds backslashes. The bounds are those of a signed 16-bit number. Plain Dup is
  // unknown because only Dup~4 and Dup~5 exist.
  struct Case {
    std::string tag, payload, error;
  } cases[] = {
      {"Level", "70000", "Level: 70000 is out of range (-32768..32767)"},
      {"Level", "abc", "'abc' is not a whole number (-32768..32767)"},
      {"Level", "12abc", "'12abc' is not a whole number"},
      {"Level", "", "empty payload"},
      {"Level", "{\"value\":1, \"x\": 2}", "only one member"},
      {"Level", "{\"other\": 1}", "expected {\\\"value\\\": ...}"},
      {"Level", "{\"value\":null}", "no value"},
      {"Run", "maybe", "Run: 'maybe' is not a Boolean (True/False"},
      {"Temp", "1e99", "out of the range of a Float"},
      {"Hours", std::string(300, '1'), "too long"},
      {"Nope", "1", "unknown tag"},
      {"Dup", "1", "unknown tag"},
  };
  sim.ClearLog();
  for (const Case& c : cases) {
    s->Clear();
    s->Publish("zentrik/3/" + c.tag + "/set", c.payload);
    Message r = s->WaitFor("zentrik/3/" + c.tag + "/set/result");
    EXPECT_TRUE(r.payload.starts_with("{\"done\":false,\"error\":\"")) << r.payload;
    EXPECT_NE(r.payload.find(c.error), std::string::npos) << c.payload << " -> " << r.payload;
  }
  s->Publish("zentrik/9/Level/set", "1");
  EXPECT_EQ(s->WaitFor("zentrik/9/Level/set/result").payload,
            "{\"done\":false,\"error\":\"unknown tag\"}");
  // A write is told by 0xC3 in byte 5 of the request; the polls in the same log must have
  // something else there. at() throws on a request shorter than six bytes, so such a one would
  // fail the test too.
  for (const zsim::Exchange& e : sim.Log()) EXPECT_NE(e.request.at(5), 0xC3) << "a write was sent";
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1234u);
}

TEST_F(MqttTest, RetainedWriteRequestsAreNotCarriedOut) {
  // The request is stored at the broker before the gateway subscribes, so it is delivered with the
  // retain flag set, which marks an old command and not a fresh one. Carrying it out would repeat
  // the write at every start.
  Subscriber early(broker.port());
  early.Publish("zentrik/3/Level/set", "999", true);
  auto gw = Start();
  auto s = Watch();
  ASSERT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1234u);
  EXPECT_TRUE(s->On("zentrik/3/Level/set/result").empty());
  early.Publish("zentrik/3/Level/set", "", true);  // clears the retained message
}

TEST_F(MqttTest, ReadOnlyTakesNoWrites) {
  auto gw = Start({"--read-only"});
  auto s = Watch();
  ASSERT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
  sim.ClearLog();
  s->Publish("zentrik/3/Level/set", "4321");
  // There is no answer to wait for, so the pause has to be long enough for a write to show its
  // effect if it were taken after all.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(s->On("zentrik/3/Level/set/result").empty());
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1234u);
}

TEST_F(MqttTest, SilentStationGoesOfflineAndWritesTimeOut) {
  auto gw = Start();
  auto s = Watch();
  ASSERT_EQ(s->WaitFor("zentrik/3/status").payload, "online") << gw->Stderr();
  // The station stops answering while the line stays up. The retained value must not be left as it
  // was: null and good:false replace it, or a later subscriber would take the old reading for a
  // current one.
  sim.SetFaults(3, {.silent = true});
  EXPECT_FALSE(s->WaitFor("zentrik/3/status", Has("offline")).topic.empty());
  EXPECT_FALSE(s->WaitFor("zentrik/3/Level", Has("{\"value\":null,\"good\":false,")).topic.empty());
  s->Publish("zentrik/3/Level/set", "1");
  EXPECT_EQ(s->WaitFor("zentrik/3/Level/set/result", {}, 15s).payload,
            "{\"done\":false,\"error\":\"no acknowledgement within 5000 ms\"}");
  sim.SetFaults(3, {});
  s->Clear();
  EXPECT_EQ(s->WaitFor("zentrik/3/status").payload, "online");
  EXPECT_FALSE(s->WaitFor("zentrik/3/Level", Has("\"good\":true")).topic.empty());
}

TEST_F(MqttTest, SimulatorStoppedAndStartedAgain) {
  auto gw = Start();
  auto s = Watch();
  ASSERT_EQ(s->WaitFor("zentrik/3/status").payload, "online") << gw->Stderr();
  sim.Stop();
  EXPECT_FALSE(s->WaitFor("zentrik/3/status", Has("offline")).topic.empty());
  EXPECT_FALSE(s->WaitFor("zentrik/5/status", Has("offline")).topic.empty());
  // Done while the line is still dead, so the online that follows can only come from the new
  // start. Cleared after Start, the list might lose the very message waited for.
  s->Clear();
  sim.Start();
  EXPECT_EQ(s->WaitFor("zentrik/3/status").payload, "online");
  EXPECT_EQ(s->WaitFor("zentrik/5/status").payload, "online");
}

TEST_F(MqttTest, PortLostPutsTheStationsOffline) {
  auto gw = Start();
  auto s = Watch();
  ASSERT_EQ(s->WaitFor("zentrik/3/status").payload, "online") << gw->Stderr();
  sim.CloseLine();
  EXPECT_FALSE(s->WaitFor("zentrik/3/status", Has("offline")).topic.empty());
  EXPECT_FALSE(s->WaitFor("zentrik/5/status", Has("offline")).topic.empty());
  EXPECT_EQ(s->WaitFor("zentrik/status").payload, "online");
}

TEST_F(MqttTest, BrokerRestartedGetsEverythingAgain) {
  auto gw = Start();
  {
    // Gone before the broker is killed. The subscriber made after the restart begins with an empty
    // list, so an old value cannot pass for a new one.
    auto s = Watch();
    ASSERT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
  }
  broker.Kill();
  // Polling goes on while the broker is away; the delay between attempts
  // grows.
  sim.Poke(3, 0x0102, 2, 555);
  // Waiting for the second delay shows that an attempt failed in between and that the pause grew
  // from 1 s to 2 s. The Poke falls into the outage, so 555 later proves that the current reading
  // is published and not the one from before the loss.
  ASSERT_TRUE(WaitUntil([&] { return gw->Stderr().find("trying again in 2 s") != std::string::npos; },
                        10s))
      << gw->Stderr();
  EXPECT_NE(gw->Stderr().find("lost the broker"), std::string::npos);
  EXPECT_NE(gw->Stderr().find("trying again in 1 s"), std::string::npos);
  broker.Start();
  // The broker keeps nothing, so what a new subscriber gets was published again.
  auto s = Watch();
  EXPECT_EQ(s->WaitFor("zentrik/status", {}, 20s).payload, "online") << gw->Stderr();
  EXPECT_FALSE(s->WaitFor("zentrik/3/Level", Has("\"value\":555,")).topic.empty());
  EXPECT_EQ(s->WaitFor("zentrik/3/status").payload, "online");
  // Writes are taken again: the subscription came back too.
  s->Publish("zentrik/3/Level/set", "556");
  EXPECT_EQ(s->WaitFor("zentrik/3/Level/set/result").payload, "{\"done\":true}");
  EXPECT_NE(gw->Stderr().find("connected again"), std::string::npos) << gw->Stderr();
}

TEST_F(MqttTest, CleanStopAndWill) {
  // The broker outlives the first turn, so on the second a subscriber is first handed the retained
  // offline of the run before. Has("online") steps over it, as "offline" does not contain
  // "online".
  for (int sig : {SIGTERM, SIGINT}) {
    auto gw = Start();
    auto s = Watch();
    ASSERT_EQ(s->WaitFor("zentrik/status", Has("online")).payload, "online") << gw->Stderr();
    // The last run left its statuses retained: wait for this run's.
    ASSERT_FALSE(s->WaitFor("zentrik/3/status", Has("online")).topic.empty());
    s->Clear();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(gw->Stop(sig), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(s->WaitFor("zentrik/status").payload, "offline");
    EXPECT_EQ(s->WaitFor("zentrik/3/status").payload, "offline");
    Subscriber later(broker.port());
    later.Subscribe("zentrik/status");
    Message m = later.WaitFor("zentrik/status");
    EXPECT_EQ(m.payload, "offline");
    EXPECT_TRUE(m.retained);
  }
  // Killed outright: the broker publishes the will.
  auto gw = Start();
  auto s = Watch();
  ASSERT_FALSE(s->WaitFor("zentrik/status", Has("online")).topic.empty()) << gw->Stderr();
  s->Clear();
  gw->Stop(SIGKILL);
  // A connection has a single will, so only zentrik/status can turn offline this way; the station
  // topics keep their retained online. Whoever reads those has to look at zentrik/status as well,
  // as the availability entries in the Home Assistant test do.
  EXPECT_EQ(s->WaitFor("zentrik/status").payload, "offline");
}

TEST_F(MqttTest, HomeAssistantDiscovery) {
  auto gw = Start({"--homeassistant"});
  // Discovery goes out before the values.
  ASSERT_FALSE(Watch()->WaitFor("zentrik/5/Level").topic.empty()) << gw->Stderr();
  Subscriber s(broker.port());
  s.Subscribe("homeassistant/#");
  s.Subscribe("ha/#");
  // Ids carry a hash of the prefix: zentrik_5adb72b0.
  Message sw = s.WaitFor("homeassistant/switch/zentrik_5adb72b0_3_0/config");
  ASSERT_FALSE(sw.topic.empty()) << gw->Stderr();
  EXPECT_TRUE(sw.retained);
  // A Boolean that can be written becomes a switch, here tag 0 of station 3. It sends `true`, as
  // the write topic takes it, but its state is compared with what the template gives, and Jinja
  // writes a JSON true as `True`; hence payload_on and state_on differ. Both status topics are
  // named, since either can be offline alone.
  for (const char* part :
       {"\"name\":\"Run\"", "\"unique_id\":\"zentrik_5adb72b0_3_0\"",
        "\"default_entity_id\":\"switch.zentrik_5adb72b0_3_0\"",
        "\"state_topic\":\"zentrik/3/Run\"", "\"command_topic\":\"zentrik/3/Run/set\"",
        "\"value_template\":\"{{ value_json.value }}\"", "\"payload_on\":\"true\"",
        "\"state_on\":\"True\"", "{\"topic\":\"zentrik/status\"}",
        "{\"topic\":\"zentrik/3/status\"}", "\"identifiers\":[\"zentrik_5adb72b0_3\"]",
        "\"manufacturer\":\"Zentrik\"", "\"model\":\"serial line station\"",
        "\"sw_version\":\"1.", "\"origin\":{\"name\":\"zentrik mqtt\",\"sw_version\":\"1."})
    EXPECT_NE(sw.payload.find(part), std::string::npos) << part << " in " << sw.payload;
  EXPECT_EQ(sw.payload.find("object_id"), std::string::npos) << sw.payload;
  EXPECT_EQ(sw.payload.find("state_class"), std::string::npos) << "not for a switch";
  Message num = s.WaitFor("homeassistant/number/zentrik_5adb72b0_3_7/config");
  for (const char* part : {"\"name\":\"\xD0\xA3\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD0\xBD\xD1\x8C\"",
                           "\"min\":-32768", "\"max\":32767", "\"step\":1",
                           "\"command_topic\":\"zentrik/3/"})
    EXPECT_NE(num.payload.find(part), std::string::npos) << part << " in " << num.payload;
  EXPECT_NE(s.WaitFor("homeassistant/number/zentrik_5adb72b0_5_0/config").payload.find("\"step\":0.001"),
            std::string::npos);
  gw->Stop();

  // Read-only: sensors with no command topic, under a prefix of one's own;
  // the numeric ones are measurements.
  auto ro = Start({"--topic", "plant/line-1", "--homeassistant", "ha", "--read-only"});
  // The slash of plant/line-1 turns into `_` in the id, so a prefix plant_line-1 would look the
  // same; the hash keeps the two apart. Read-only, the Boolean is a binary_sensor instead of a
  // switch and Level a sensor instead of a number.
  Message bs = s.WaitFor("ha/binary_sensor/plant_line-1_92ce725b_3_0/config");
  ASSERT_FALSE(bs.topic.empty()) << ro->Stderr();
  EXPECT_EQ(bs.payload.find("command_topic"), std::string::npos);
  EXPECT_EQ(bs.payload.find("state_class"), std::string::npos);
  EXPECT_NE(bs.payload.find("\"state_topic\":\"plant/line-1/3/Run\""), std::string::npos);
  Message sensor = s.WaitFor("ha/sensor/plant_line-1_92ce725b_3_1/config");
  EXPECT_NE(sensor.payload.find("\"state_class\":\"measurement\""), std::string::npos)
      << sensor.payload;
  EXPECT_NE(sensor.payload.find("\"default_entity_id\":\"sensor.plant_line-1_92ce725b_3_1\""),
            std::string::npos);
}

TEST_F(MqttTest, BadOptionsAndUnreachableBroker) {
  TempDir d;
  std::ofstream(d.File("empty")).close();
  // Status 2 is for a command line that cannot be used, found before a broker is looked for: the
  // host h need not exist. Status 1, further down, is for a good command line whose broker cannot
  // be reached.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"mqtt"}, 2, "--broker is required"},
      {{"mqtt", "--broker", "127.0.0.1:0"}, 2, "--broker: bad port '0'"},
      {{"mqtt", "--broker", "h:99999"}, 2, "bad port '99999'"},
      {{"mqtt", "--broker", "::1"}, 2, "in brackets"},
      {{"mqtt", "--broker", "[::1]x"}, 2, "':PORT' expected"},
      {{"mqtt", "--broker", "h", "--qos", "2"}, 2, "--qos"},
      {{"mqtt", "--broker", "h", "--topic", "a/+/b"}, 2, "--topic"},
      {{"mqtt", "--broker", "h", "--topic", "a//b"}, 2, "--topic"},
      {{"mqtt", "--broker", "h", "--homeassistant", "h#"}, 2, "--homeassistant"},
      {{"mqtt", "--broker", "h", "--password", "secret1"}, 2, "--password-file"},
      {{"mqtt", "--broker", "h", "--username", "u", "--password-file", d.File("none")}, 2,
       "cannot be read"},
      {{"mqtt", "--broker", "h", "--password-file", d.File("empty")}, 2, "cannot be read"},
      {{"mqtt", "--broker", "h", "--bogus"}, 2, "--bogus"},
      {{"mqtt", "--broker", "h", "stray"}, 2, "stray"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--device", sim.SlavePath(), "--project", project.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    GatewayProcess gw(args);
    EXPECT_EQ(gw.Wait(), c.status) << c.message;
    EXPECT_NE(gw.Stderr().find(c.message), std::string::npos) << gw.Stderr();
    EXPECT_EQ(gw.Stderr().find("secret1"), std::string::npos) << gw.Stderr();
  }
  // Nothing listens on a freed port.
  GatewayProcess gw(GatewayArgs(sim.SlavePath(), project.path(), Broker::FreePort()));
  EXPECT_EQ(gw.Wait(), 1);
  std::string err = gw.Stderr();
  EXPECT_NE(err.find("127.0.0.1:"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

class MqttPasswordTest : public MqttTest {
 protected:
  // Conf is static and called before the base is built, as the broker starts inside the base
  // constructor. Nothing of the object exists by then, so the folder lives in a static of the
  // function.
  MqttPasswordTest() : MqttTest(Conf()) {}
  static std::string Conf() {
    static TempDir d;  // outlives every broker of the run
    Shell("mosquitto_passwd -b -c " + d.File("passwd") + " plant 'pa ss:w0rd' >/dev/null 2>&1");
    return "allow_anonymous false\npassword_file " + d.File("passwd") + "\n";
  }
};

TEST_F(MqttPasswordTest, PasswordFromFileOrEnvironment) {
  Subscriber s(broker.port(), "plant", "pa ss:w0rd");
  s.Subscribe("zentrik/#");
  // The newline ends the line of the file and is no part of the password, or the login would be
  // refused.
  std::ofstream(project.File("secret")) << "pa ss:w0rd\n";
  {
    auto gw = Start({"--username", "plant", "--password-file", project.File("secret")});
    EXPECT_EQ(s.WaitFor("zentrik/status", Has("online")).payload, "online") << gw->Stderr();
    EXPECT_EQ(gw->Stop(), 0);
  }
  // Without this the online of the gateway before would satisfy the next wait, and a failed login
  // could go unnoticed there.
  s.Clear();
  {
    // the credential of a systemd service, named bare (LoadCredential=)
    TempDir credentials;
    std::ofstream(credentials.File("mqtt-password")) << "pa ss:w0rd\n";
    auto gw = Start({"--username", "plant", "--password-file", "mqtt-password"},
                    {"CREDENTIALS_DIRECTORY=" + credentials.path()});
    EXPECT_EQ(s.WaitFor("zentrik/status", Has("online")).payload, "online") << gw->Stderr();
    EXPECT_EQ(gw->Stop(), 0);
  }
  s.Clear();
  {
    auto gw = Start({"--username", "plant"}, {"ZENTRIK_MQTT_PASSWORD=pa ss:w0rd"});
    EXPECT_EQ(s.WaitFor("zentrik/status", Has("online")).payload, "online") << gw->Stderr();
    EXPECT_EQ(gw->Stop(), 0);
  }
  for (std::string wrong : {"wrong-secret", ""}) {
    auto gw = Start({"--username", "plant"}, {"ZENTRIK_MQTT_PASSWORD=" + wrong});
    EXPECT_EQ(gw->Wait(), 1) << wrong;
    std::string err = gw->Stderr();
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    if (!wrong.empty()) {
      EXPECT_EQ(err.find(wrong), std::string::npos) << err;
    }
  }
}

// The ACL of the README: only the gateway and the operator may publish to
// the write topics.
class MqttAclTest : public MqttTest {
 protected:
  MqttAclTest() : MqttTest(Conf()) {}
  static std::string Conf() {
    static TempDir d;
    // The order matters: -c creates the file and would overwrite one already there, so only the
    // first user gets it and the other two are added.
    for (const char* user : {"gw-line1", "operator", "viewer"})
      Shell("mosquitto_passwd -b " + std::string(user == std::string("gw-line1") ? "-c " : "") +
            d.File("passwd") + " " + user + " pw-" + user + " >/dev/null 2>&1");
    // test/probe/ is where Subscriber checks that its subscription holds.
    std::ofstream(d.File("acl")) << "pattern readwrite test/probe/#\n"
                                 << "pattern read site/#\n\n"
                                 << "user gw-line1\ntopic readwrite site/line1/#\n"
                                 << "topic write homeassistant/#\n\n"
                                 << "user operator\ntopic write site/+/+/+/set\n"
                                 << "topic read site/#\n";
    // A pattern rule holds for every user, a topic rule for the user named above it. So viewer can
    // only read below site/, and the operator may publish there just to site/+/+/+/set, which fits
    // site/line1/3/Level/set: line1, 3 and Level stand for the three plus signs.
    return "allow_anonymous false\npassword_file " + d.File("passwd") + "\nacl_file " +
           d.File("acl") + "\n";
  }
};

TEST_F(MqttAclTest, OnlyTheOperatorWrites) {
  auto gw = Start({"--topic", "site/line1", "--username", "gw-line1", "--homeassistant"},
                  {"ZENTRIK_MQTT_PASSWORD=pw-gw-line1"});
  Subscriber viewer(broker.port(), "viewer", "pw-viewer");
  viewer.Subscribe("site/#");
  ASSERT_FALSE(viewer.WaitFor("site/line1/3/Level", Has("\"value\":1234,")).topic.empty())
      << gw->Stderr();
  // Publish tells only that the library took the message, so the broker's refusal does not show
  // here. What shows it is that nothing follows: no result, no forged 666 on the value topic, and
  // 1234 still in the station.
  viewer.Publish("site/line1/3/Level/set", "1");
  viewer.Publish("site/line1/3/Level", "{\"value\":666}");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(viewer.On("site/line1/3/Level/set/result").empty());
  EXPECT_TRUE(viewer.WaitFor("site/line1/3/Level", Has("666"), 10ms).topic.empty());
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1234u);

  Subscriber op(broker.port(), "operator", "pw-operator");
  op.Subscribe("site/line1/3/Level/set/result");
  op.Publish("site/line1/3/Level/set", "2");
  EXPECT_EQ(op.WaitFor("site/line1/3/Level/set/result").payload, "{\"done\":true}");
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 2u);
}

class MqttTlsTest : public MqttTest {
 protected:
  MqttTlsTest() : MqttTest(Conf()) {}
  static std::string Conf() {
    static TempDir d;
    // The comma makes a bool of a void call, so the certificates are made once per run, while the
    // port below is chosen anew for every test's broker.
    static bool made = (MakeCertificates(d.path()), true);
    (void)made;
    certs = d.path();
    tls_port = Broker::FreePort();
    return "allow_anonymous true\nlistener " + std::to_string(tls_port) + " 127.0.0.1\n" +
           "cafile " + d.File("ca.crt") + "\ncertfile " + d.File("server.crt") +
           "\nkeyfile " + d.File("server.key") + "\n";
  }
  std::unique_ptr<GatewayProcess> StartTls(const std::string& ca) {
    std::vector<std::string> a = {"--device", sim.SlavePath(), "--project", project.path(),
                                  "mqtt", "--broker", "127.0.0.1:" + std::to_string(tls_port),
                                  "--cafile", ca};
    return std::make_unique<GatewayProcess>(a);
  }
  static inline std::string certs;
  static inline int tls_port;
};

TEST_F(MqttTlsTest, TlsWithTheCaOfTheBroker) {
  auto s = Watch();
  {
    auto gw = StartTls(certs + "/ca.crt");
    EXPECT_EQ(s->WaitFor("zentrik/status", Has("online")).payload, "online") << gw->Stderr();
    EXPECT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty());
    EXPECT_EQ(gw->Stop(), 0);
  }
  {
    // A relative path is taken from where the program was started.
    std::vector<std::string> a = {"--device", sim.SlavePath(), "--project", project.path(),
                                  "mqtt", "--broker", "127.0.0.1:" + std::to_string(tls_port),
                                  "--cafile", "ca.crt"};
    s->Clear();
    GatewayProcess relative(a, {}, certs);
    EXPECT_EQ(s->WaitFor("zentrik/status", Has("online")).payload, "online") << relative.Stderr();
    EXPECT_EQ(relative.Stop(), 0);
  }
  // A proper CA that did not sign the server's certificate: the file loads but the handshake
  // fails, and that counts as a broker that cannot be reached, status 1. The missing file at the
  // end is a wrong option, status 2.
  auto bad = StartTls(certs + "/other.crt");
  EXPECT_EQ(bad->Wait(), 1);
  const std::string err = bad->Stderr();
  EXPECT_NE(err.find("127.0.0.1:" + std::to_string(tls_port)), std::string::npos) << err;
  // libmosquitto names OpenSSL's reason in its log, but not on every path a
  // failed handshake takes (seen on a loaded machine); then only its own
  // words for a TLS error reach the message.
  EXPECT_TRUE(err.find("certificate verify failed") != std::string::npos ||
              err.find("A TLS error occurred") != std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  {
    // Refused at once, as without TLS, not tried again and again until the
    // start's limit of 10 s.
    const auto start = std::chrono::steady_clock::now();
    GatewayProcess refused({"--device", sim.SlavePath(), "--project", project.path(), "mqtt",
                            "--broker", "127.0.0.1:" + std::to_string(Broker::FreePort()),
                            "--cafile", certs + "/ca.crt"});
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(refused.Stderr().find("refused"), std::string::npos) << refused.Stderr();
  }
  auto missing = StartTls(certs + "/none.crt");
  EXPECT_EQ(missing->Wait(), 2);
  EXPECT_NE(missing->Stderr().find("--cafile " + certs + "/none.crt: cannot be read"),
            std::string::npos)
      << missing->Stderr();
}


// The project as the configurator left it: Level (tag 1) with a write of
// 9999 queued, Hours (tag 2) switched off with a good reading of 42 kept.
class MqttFileTest : public MqttTest {
 protected:
  // Runs after the fixture's constructor, so the project file is there, and before a gateway reads
  // it. Flags take one byte a tag and values four: Level, tag 1, is at +1 and +4, Hours, tag 2, at
  // +2 and +8. A fatal assertion inside PatchProject leaves only PatchProject, which is why each
  // call is wrapped.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PatchProject(project.path(), kWriteReqAt + 1, {1}));
    ASSERT_NO_FATAL_FAILURE(PatchProject(project.path(), kWriteValueAt + 4, Le(9999)));
    ASSERT_NO_FATAL_FAILURE(PatchProject(project.path(), kAktivAt + 2, {0}));
    ASSERT_NO_FATAL_FAILURE(PatchProject(project.path(), kGoodAt + 2, {1}));
    ASSERT_NO_FATAL_FAILURE(PatchProject(project.path(), kValueAt + 8, Le(42)));
    sim.ClearLog();
  }
};

TEST_F(MqttFileTest, NothingOfTheFileIsSentOrPublishedAsRead) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--read-only"}, std::vector<std::string>{}}) {
    auto gw = Start(options);
    auto s = Watch();
    ASSERT_FALSE(s->WaitFor("zentrik/3/Level", Has("\"value\":1234,")).topic.empty())
        << gw->Stderr();
    // The old reading of a tag nobody polls is history.
    EXPECT_EQ(WithoutTime(s->WaitFor("zentrik/3/Hours").payload),
              "{\"value\":null,\"good\":false,\"type\":\"Timer\"");
    if (options.empty()) {
      // A write to it would wait for ever: refused at once.
      const auto t0 = std::chrono::steady_clock::now();
      s->Publish("zentrik/3/Hours/set", "5");
      EXPECT_EQ(s->WaitFor("zentrik/3/Hours/set/result", {}, 2s).payload,
                "{\"done\":false,\"error\":\"tag not polled\"}");
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gw->Stop(), 0);
    const std::string err = gw->Stderr();
    // Station 3 has nine tags and station 5 one, ten in all; with Hours switched off, nine are
    // polled.
    EXPECT_NE(err.find("zentrik mqtt: up: broker 127.0.0.1:" + std::to_string(broker.port()) +
                       ", prefix zentrik, 2 stations, 10 tags (9 polled)"),
              std::string::npos)
        << err;
    EXPECT_EQ(LineWrites(sim), 0) << err;
    EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1234u);
  }
  EXPECT_EQ(Start({"--read-only", "--send-queued"})->Wait(), 2);
  // Asked for, the file's write goes out.
  auto gw = Start({"--send-queued"});
  auto s = Watch();
  EXPECT_FALSE(s->WaitFor("zentrik/3/Level", Has("\"value\":9999,")).topic.empty())
      << gw->Stderr();
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 9999u);
}

TEST_F(MqttTest, LeftOversOfAnEarlierProjectAreRemovedAndNothingElse) {
  const std::string old_config =
      "{\"name\":\"Gone\",\"state_topic\":\"zentrik/9/Gone\"}";
  // Six retained messages, the number the log has to name below. They lie under this gateway's
  // prefix or point into it, but the project has no use for them: it has no station 9 and no tag
  // Removed, and zentrik/3 itself is published only with --batch.
  const std::vector<std::pair<std::string, std::string>> gone = {
      {"zentrik/9/Gone", "{\"value\":1}"},
      {"zentrik/9/status", "online"},
      {"zentrik/3/Removed", "{\"value\":2}"},
      {"zentrik/3", "{\"tags\":{}}"},  // of a --batch run
      {"homeassistant/sensor/zentrik_5adb72b0_9_0/config", old_config},
      // An id of the older form, without the prefix's hash.
      {"homeassistant/switch/zentrik_3_0/config",
       "{\"name\":\"Run\",\"state_topic\":\"zentrik/3/Run\"}"},
  };
  // These look alike but must stay. zentrik/hall2/3/Level is what a gateway with the prefix
  // zentrik/hall2 would publish, as hall2 is no station number. The entries x and y sit under
  // homeassistant/ like the ones removed, but neither state_topic is one of this gateway's.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"other/9/Gone", "{\"value\":3}"},
      {"zentrik/3/Level/set", "1"},  // someone's retained request
      {"zentrik/hall2/3/Level", "{\"value\":4}"},
      {"homeassistant/sensor/x/config", "{\"state_topic\":\"zentrik/hall2/3/Level\"}"},
      {"homeassistant/sensor/y/config", "{\"state_topic\":\"other/1/Level\"}"},
  };
  {
    Subscriber early(broker.port());
    for (const auto& [t, p] : gone) early.Publish(t, p, true);
    for (const auto& [t, p] : kept) early.Publish(t, p, true);
    // Publish returns before the broker has the message. The pause lets them all out before the
    // subscriber disconnects.
    std::this_thread::sleep_for(200ms);
  }
  auto gw = Start({"--homeassistant"});
  ASSERT_FALSE(Watch()->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
  ASSERT_TRUE(WaitUntil([&] { return gw->Stderr().find("removed 6 retained") != std::string::npos; },
                        10s))
      << gw->Stderr();
  // A new subscriber gets what the broker still keeps.
  Subscriber late(broker.port());
  for (const char* p : {"zentrik/#", "other/#", "homeassistant/#"}) late.Subscribe(p);
  EXPECT_FALSE(late.WaitFor("homeassistant/switch/zentrik_5adb72b0_3_0/config").topic.empty());
  for (const auto& [t, p] : kept) EXPECT_EQ(late.WaitFor(t).payload, p) << t;
  // Gone, or emptied while this subscriber came in.
  for (const auto& [t, p] : gone)
    EXPECT_TRUE(WaitUntil(
        [&, t = t] {
          const std::vector<Message> got = late.On(t);
          return got.empty() || got.back().payload.empty();
        },
        5s))
        << t;
  EXPECT_EQ(late.WaitFor("zentrik/3/status").payload, "online");
  EXPECT_EQ(sim.Peek(3, 0x0102, 2), 1234u) << "the retained /set was not carried out";
  late.Publish("zentrik/3/Level/set", "", true);
}

TEST_F(MqttTest, BatchPublishesOneMessagePerStation) {
  auto gw = Start({"--batch", "--homeassistant"});
  auto s = Watch();
  Message m = s->WaitFor("zentrik/3", Has("\"Level\":{\"value\":1234,\"good\":true}"));
  ASSERT_FALSE(m.topic.empty()) << gw->Stderr();
  EXPECT_TRUE(m.payload.starts_with("{\"time\":\"")) << m.payload;
  for (const char* part : {"\"Run\":{\"value\":true,\"good\":true}",
                           "\"Temp\":{\"value\":21.5,\"good\":true}",
                           "\"Dup~4\":{\"value\":5,\"good\":true}"})
    EXPECT_NE(m.payload.find(part), std::string::npos) << part << " in " << m.payload;
  sim.Poke(3, 0x0102, 2, 77);
  EXPECT_FALSE(s->WaitFor("zentrik/3", Has("\"Level\":{\"value\":77,")).topic.empty());
  EXPECT_EQ(s->WaitFor("zentrik/3/status").payload, "online");
  EXPECT_TRUE(s->On("zentrik/3/Level").empty()) << "no per-tag topics";
  Subscriber ha(broker.port());
  ha.Subscribe("homeassistant/#");
  const std::string config = ha.WaitFor("homeassistant/number/zentrik_5adb72b0_3_1/config").payload;
  EXPECT_NE(config.find("\"state_topic\":\"zentrik/3\""), std::string::npos) << config;
  // The state topic is shared by all tags of the station, so the template picks its own by name.
  // Brackets and quotes also work for names like Dup~4, which the dotted form cannot spell.
  EXPECT_NE(config.find("\"value_template\":\"{{ value_json.tags['Level'].value }}\""),
            std::string::npos)
      << config;
  EXPECT_NE(config.find("\"command_topic\":\"zentrik/3/Level/set\""), std::string::npos);
  s->Publish("zentrik/3/Level/set", "78");
  EXPECT_EQ(s->WaitFor("zentrik/3/Level/set/result").payload, "{\"done\":true}");
}

TEST_F(MqttTest, ResultsWaitForTheBrokerAndASilentOneIsGivenUp) {
  auto gw = Start({"--keepalive", "5"});
  {
    auto s = Watch();
    ASSERT_FALSE(s->WaitFor("zentrik/3/Level").topic.empty()) << gw->Stderr();
    // A write that times out while the broker is away.
    sim.SetFaults(3, {.silent = true});
    s->Publish("zentrik/3/Level/set", "1");
    // Time for the request to reach the gateway before the broker dies. With the 5500 ms after the
    // kill it makes 5800 ms, more than the 5000 ms a write is given, so the failure is decided
    // while there is no broker to tell; the result has to be kept until the link is back.
    std::this_thread::sleep_for(300ms);
  }
  broker.Kill();
  std::this_thread::sleep_for(5500ms);
  broker.Start();
  {
    auto s = Watch();
    EXPECT_EQ(s->WaitFor("zentrik/3/Level/set/result", {}, 20s).payload,
              "{\"done\":false,\"error\":\"no acknowledgement within 5000 ms\"}")
        << gw->Stderr();
  }
  // The broker hangs without closing the link: only the keep-alive tells.
  const auto t0 = std::chrono::steady_clock::now();
  // A stopped process keeps its sockets, and the kernel still takes data for it, so the gateway
  // sees neither a close nor an error.
  kill(broker.pid(), SIGSTOP);
  const bool noticed = WaitUntil(
      [&] {
        const std::string err = gw->Stderr();
        // find and rfind differ only when the text is there more than once: first for the kill
        // above, then for the hang. With one or none they are equal.
        return err.find("lost the broker") != err.rfind("lost the broker");
      },
      20s);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Done before the assertions, so that a failure does not leave the broker stopped: apart from
  // SIGKILL, a stopped process acts on no signal until it is continued.
  kill(broker.pid(), SIGCONT);
  ASSERT_TRUE(noticed) << gw->Stderr();
  EXPECT_LE(took, 10s + 1s) << "twice the keep-alive, and a turn of the loop";
  EXPECT_NE(gw->Stderr().find("no answer within the keep-alive time"), std::string::npos)
      << gw->Stderr();
}

// Two lines, each with a station 5, under two prefixes of one broker; the
// first gateway sends with QoS 1.
TEST(MqttTwoLines, TwoGatewaysIntoOneBroker) {
  zsim::Simulator line1({.baud = 0, .turnaround_us = 2000});
  zsim::Simulator line2({.baud = 0, .turnaround_us = 2000});
  line1.AddStation(Mixer(5));
  line2.AddStation(Mixer(5));
  // Both lines have the same address and tag; only the value tells them apart, 2.75 here against
  // 1.5 on the first.
  line2.Poke(5, 0x0100, 4, FloatBits(2.75f));
  line1.Start();
  line2.Start();
  TempDir p1, p2;
  MakeProject(line1, {5}, p1.path());
  MakeProject(line2, {5}, p2.path());
  Broker broker;
  Subscriber s(broker.port());
  s.Subscribe("site/#");
  // The client ids must differ: a broker closes the older connection when the same id connects
  // again, and the two gateways would keep throwing each other out.
  GatewayProcess g1(GatewayArgs(line1.SlavePath(), p1.path(), broker.port(),
                                {"--topic", "site/line1", "--client-id", "gw-line1", "--qos", "1"}));
  GatewayProcess g2(GatewayArgs(line2.SlavePath(), p2.path(), broker.port(),
                                {"--topic", "site/line2", "--client-id", "gw-line2"}));
  EXPECT_FALSE(s.WaitFor("site/line1/5/Level", Has("\"value\":1.5,")).topic.empty()) << g1.Stderr();
  EXPECT_FALSE(s.WaitFor("site/line2/5/Level", Has("\"value\":2.75,")).topic.empty()) << g2.Stderr();
  s.Publish("site/line2/5/Level/set", "9.5");
  EXPECT_EQ(s.WaitFor("site/line2/5/Level/set/result").payload, "{\"done\":true}");
  EXPECT_EQ(line2.Peek(5, 0x0100, 4), FloatBits(9.5f));
  EXPECT_EQ(line1.Peek(5, 0x0100, 4), FloatBits(1.5f));
  EXPECT_EQ(g1.Stop(), 0) << g1.Stderr();
  EXPECT_EQ(s.WaitFor("site/line1/status", Has("offline")).payload, "offline");
  // The last status counts: stopping the first gateway must leave the second one's untouched.
  EXPECT_EQ(s.On("site/line2/status").back().payload, "online");
}

}  // namespace
