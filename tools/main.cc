// Provisional front end until the command-line tool is merged.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include "args.h"
#include "command.h"
#include "zentrik.h"

int main(int argc, char** argv) {
  try {
    ztool::Args args(argc, argv);
    std::string device, project = ".", v;
    int port = 1, baud = 0;
    while (args.AtOption()) {
      if (args.Option("--device", &device)) {}
      else if (args.Option("--port", &v)) port = int(ztool::Number(v, 1, 2, "--port"));
      else if (args.Option("--baud", &v)) baud = int(ztool::Number(v, 1, 1000000, "--baud"));
      else if (args.Option("--project", &project)) {}
      else throw ztool::UsageError("unknown option " + args.Peek());
    }
    if (args.Done() || args.Take() != "mqtt") throw ztool::UsageError("no command");
    auto o = zentrik::mqtt::ParseCommand(args);
    if (chdir(project.c_str()) != 0) throw ztool::UsageError("--project: " + project);
    if (LoadFile() != 0) throw ztool::UsageError("--project: no Sorvik.con in " + project);
    if (!device.empty()) setenv(port == 1 ? "ZENTRIK_COM1" : "ZENTRIK_COM2", device.c_str(), 1);
    if (baud == 0) baud = GetStredCOM() ? GetStredCOM() : 9600;
    if (!Ini_COM(port, baud)) {
      std::fprintf(stderr, "zentrik: port %d cannot be opened (error %d)\n", port, ErrorCode());
      return 3;
    }
    return zentrik::mqtt::RunGateway(o);
  } catch (const ztool::UsageError& e) {
    std::fprintf(stderr, "zentrik: %s\n%s", e.what(), zentrik::mqtt::kUsage);
    return 2;
  }
}
