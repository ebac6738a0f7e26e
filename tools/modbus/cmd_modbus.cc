// modbus: the stations' tags as a Modbus/TCP server.
#include <signal.h>

#include "command.h"
#include "map.h"
#include "poller.h"
#include "server.h"
#include "session.h"
#include "zentrik/zentrik.h"

namespace ztool::modbus {
namespace {

struct CommandOptions {
  ServerOptions server;
  int interval_ms = 500;
  bool map = false;
};

CommandOptions ParseCommand(Args &args, Globals &g) {
  CommandOptions o;
  std::string v;
  while (!args.Done()) {
    if (!args.AtOption()) {
      if (args.Done()) break;  // a lone "--"
      throw UsageError("modbus: unexpected argument '" + args.Peek() + "'");
    }
    if (TakeServerOption(args, o.server, "--")) {
    } else if (args.Flag("--read-only")) {
      o.server.handler.read_only = true;
    } else if (args.Option("--interval", &v)) {
      o.interval_ms = int(Number(v, 0, 3'600'000, "--interval"));
    } else if (args.Flag("--map")) {
      o.map = true;
    } else if (!TakeGlobal(args, g)) {
      throw UsageError("unknown option " + args.Peek());
    }
  }
  if (o.server.listen.host.empty()) o.server.listen = ParseListen("127.0.0.1:1502", "--listen");
  return o;
}

}  // namespace
}  // namespace ztool::modbus

namespace ztool {

int RunModbus(Args &args, Globals &g) {
  using namespace modbus;
  const CommandOptions o = ParseCommand(args, g);
  EnterProject(g, ProjectUse::kLoad);
  Map map = Map::FromProject();
  if (o.map) {
    Output out(Format::kCsv, MapColumns());
    PrintMap(map, out);
    return kExitOk;
  }
  // Every thread from here on leaves the stop signals to this one.
  const sigset_t stop_signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  {
    Poller poller;  // stops the poll thread after the server has gone
    Server server(o.server, std::move(map));
    OpenPort(g);
    poller.Start(o.interval_ms);
    server.Start();
    int sig = 0;
    sigwait(&stop_signals, &sig);
  }  // open writes are withdrawn while the line still runs
  Exit_COM();
  return kExitOk;
}

}  // namespace ztool
