// mqtt: the gateway between the line and an MQTT broker.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "broker.h"
#include "command.h"
#include "gateway.h"
#include "map.h"
#include "server.h"
#include "session.h"
#include "zentrik/zentrik.h"

namespace ztool::mqtt {

namespace {

constexpr const char* kPasswordVariable = "ZENTRIK_MQTT_PASSWORD";

struct CommandOptions {
  BrokerOptions broker;
  GatewayOptions gateway;
  bool send_queued = false;
  modbus::ServerOptions modbus;  // no listen address: no Modbus server
};

std::atomic<bool> stop_requested{false};

void OnStopSignal(int) { stop_requested = true; }

// A topic prefix of one or more levels with no wildcard, no empty level and
// no control character; '$' starts the broker's own topics.
void CheckPrefix(const std::string& p, const char* what) {
  bool bad = p.empty() || p.front() == '/' || p.back() == '/' || p.front() == '$' ||
             p.find("//") != std::string::npos;
  for (unsigned char c : p) bad = bad || c == '+' || c == '#' || c < 0x20 || c == 0x7F;
  if (bad)
    throw UsageError(std::string(what) + ": '" + p + "' is no topic prefix (levels without +, # or empty ones)");
}

// The first line of the file, without its line end. Under systemd a bare
// name is one of the service's credentials (LoadCredential=NAME:PATH).
std::string ReadPassword(const std::string& name) {
  std::string path = name;
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  if (credentials != nullptr && *credentials && name.find('/') == std::string::npos)
    path = std::string(credentials) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line))
    throw UsageError("--password-file " + path + ": cannot be read");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

CommandOptions ParseCommand(Args& args, Globals& g) {
  CommandOptions o;
  std::string v, password_file;
  bool modbus_options = false;
  while (!args.Done()) {
    if (!args.AtOption()) {
      if (args.Done()) break;  // a lone "--"
      throw UsageError("mqtt: unexpected argument '" + args.Peek() + "'");
    }
    if (args.Option("--broker", &v)) {
      try {
        ParseBroker(v, o.broker);
      } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
      }
    } else if (args.Option("--topic", &v)) {
      CheckPrefix(v, "--topic");
      o.gateway.prefix = v;
    } else if (args.Option("--client-id", &v)) {
      if (v.empty()) throw UsageError("--client-id: empty");
      o.broker.client_id = v;
    } else if (args.Option("--username", &v)) {
      if (v.empty()) throw UsageError("--username: empty");
      o.broker.username = v;
    } else if (args.Option("--password-file", &v)) {
      password_file = v;
    } else if (args.Option("--cafile", &v)) {
      if (!std::ifstream(v)) throw UsageError("--cafile " + v + ": cannot be read");
      // Read once the program is in the project folder.
      o.broker.cafile = std::filesystem::absolute(v).string();
    } else if (args.Option("--qos", &v)) {
      o.broker.qos = int(Number(v, 0, 1, "--qos"));
    } else if (args.Option("--interval", &v)) {
      o.gateway.interval_ms = int(Number(v, 0, 3600000, "--interval"));
    } else if (args.Peek().starts_with("--homeassistant=")) {
      o.gateway.discovery = args.Take().substr(16);
      CheckPrefix(o.gateway.discovery, "--homeassistant");
    } else if (args.Flag("--homeassistant")) {
      // The discovery prefix is optional: the next word unless an option.
      o.gateway.discovery = "homeassistant";
      if (!args.Done() && !args.AtOption()) {
        o.gateway.discovery = args.Take();
        CheckPrefix(o.gateway.discovery, "--homeassistant");
      }
    } else if (args.Option("--keepalive", &v)) {
      o.broker.keepalive_s = int(Number(v, 5, 3600, "--keepalive"));
    } else if (args.Flag("--batch")) {
      o.gateway.batch = true;
    } else if (args.Flag("--send-queued")) {
      o.send_queued = true;
    } else if (args.Flag("--read-only")) {
      o.gateway.read_only = true;
    } else if (modbus::TakeServerOption(args, o.modbus, "--modbus-")) {
      modbus_options = true;
    } else if (args.Peek() == "--password" || args.Peek().starts_with("--password=")) {
      // A password in the arguments shows in every process listing.
      throw UsageError("--password: not taken on the command line; use --password-file or " +
                       std::string(kPasswordVariable));
    } else if (!TakeGlobal(args, g)) {
      throw UsageError("unknown option " + args.Peek());
    }
  }
  if (o.broker.host.empty()) throw UsageError("mqtt: --broker is required");
  if (o.send_queued && o.gateway.read_only)
    throw UsageError("mqtt: --send-queued writes; it cannot go with --read-only");
  if (modbus_options && o.modbus.listen.host.empty())
    throw UsageError("mqtt: the --modbus- options need --modbus-listen");
  o.modbus.handler.read_only = o.gateway.read_only;
  if (!password_file.empty()) {
    o.broker.password = ReadPassword(password_file);
  } else if (const char* env = std::getenv(kPasswordVariable); env != nullptr && *env) {
    o.broker.password = env;
  }
  if (!o.broker.password.empty() && o.broker.username.empty())
    throw UsageError("mqtt: a password needs --username");
  return o;
}

}  // namespace
}  // namespace ztool::mqtt

namespace ztool {

int RunMqtt(Args& args, Globals& g) {
  using namespace mqtt;
  const CommandOptions o = ParseCommand(args, g);
  EnterProject(g, ProjectUse::kLoad);
  OpenPort(g);
  if (o.send_queued) SendFileQueue();

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A broker dropping the link must not end the process.
  signal(SIGPIPE, SIG_IGN);
  {
    Gateway gateway(o.gateway, o.broker);
    // The Modbus server on the same line, if asked for; it stops first.
    std::optional<modbus::Server> server;
    if (!o.modbus.listen.host.empty()) {
      server.emplace(o.modbus, modbus::Map::FromProject());
      server->Start();
    }
    gateway.Run(stop_requested);
  }  // the poll thread stops here
  Exit_COM();
  return kExitOk;
}

}  // namespace ztool
