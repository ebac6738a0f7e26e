// The tool's "mqtt" command: its options and its run.
#pragma once

#include "args.h"
#include "gateway.h"
#include "session.h"

namespace zentrik::mqtt {

extern const char* const kUsage;

struct CommandOptions {
  BrokerOptions broker;
  GatewayOptions gateway;
  int interval_ms = -1;  // the poll period; -1 leaves the library's
};

// Parses the arguments after "mqtt", reads the password from the file or
// the environment; throws ztool::UsageError naming the bad argument.
CommandOptions ParseCommand(ztool::Args& args);

// Polls the open port with the loaded project and serves the broker until
// SIGTERM or SIGINT; the exit status. Stops the poll thread and closes the
// port before it returns.
int RunGateway(const CommandOptions& o);

}  // namespace zentrik::mqtt
