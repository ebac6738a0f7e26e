// zentrik: the stations of a serial line from a shell, a script or cron.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "command.h"

namespace {

using namespace ztool;

constexpr const char *kGlobalUsage =
    "usage: zentrik [--device PATH] [--port 1|2] [--baud N] [--project DIR]\n"
    "               [--format table|csv|json] COMMAND ...\n";

// Errors send this to stderr and --help to stdout. A null command gives the general usage with
// every synopsis.
void PrintUsage(std::FILE *to, const Command *c) {
  if (c != nullptr) {
    std::fprintf(to, "usage: zentrik [OPTIONS] %s\n", c->synopsis);
    return;
  }
  std::fputs(kGlobalUsage, to);
  std::fputs("commands:\n", to);
  for (const Command &k : Commands()) std::fprintf(to, "  %s\n", k.synopsis);
}

void PrintHelp(const Command *c) {
  PrintUsage(stdout, c);
  if (c != nullptr) {
    std::printf("\n%s", c->help);
    return;
  }
  std::printf(
      "\noptions:\n"
      "  --device PATH  serial device of the port for this run\n"
      "  --port 1|2     COM port (default: the project's, else 1)\n"
      "  --baud N       9600, 19200, 38400, 57600 or 115200\n"
      "                 (default: the project's rate, else 9600)\n"
      "  --project DIR  folder of Sorvik.con (default: the current folder)\n"
      "  --format F     table (default), csv or json\n"
      "  --help         this text; COMMAND --help for a command's\n"
      "  --version      the program's version\n"
      "\nexit status: 0 all went well, 1 a station or tag failed, 2 usage or\n"
      "input error, 3 the port cannot be opened, 130 scan ended by Ctrl-C\n");
}

// Sets command as soon as the name is known, so that when run throws, main can still show the
// usage of that command.
int Main(Args &args, const Command *&command) {
  Globals g;
  // Stops at the first argument that is not an option, which is the command's name. --help and
  // --version act at once, so whatever follows them is not checked.
  while (!args.Done() && args.AtOption()) {
    if (args.Flag("--help")) {
      PrintHelp(nullptr);
      return kExitOk;
    }
    if (args.Flag("--version")) {
      std::printf("zentrik %s\n", ZENTRIK_VERSION);
      return kExitOk;
    }
    if (!TakeGlobal(args, g))
      throw UsageError("unknown option " + args.Peek());
  }
  if (args.Done()) throw UsageError("no command");
  const std::string name = args.Take();
  command = FindCommand(name);
  if (command == nullptr) throw UsageError("unknown command '" + name + "'");
  // Looked for before the command parses anything, so "write --bad --help" prints the help and not
  // an error.
  if (args.Contains("--help")) {
    PrintHelp(command);
    return kExitOk;
  }
  return command->run(args, g);
}

}  // namespace

// Handlers are tried in order, so the one for std::exception has to stay last or it could take
// errors meant for the others and lose their exit status.
int main(int argc, char **argv) {
  Args args(argc, argv);
  const Command *command = nullptr;
  try {
    const int status = Main(args, command);
    // A full disk or a broken link must not pass for output written.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "zentrik: cannot write the output: %s\n", std::strerror(errno));
      return kExitFailed;
    }
    return status;
  } catch (const UsageError &e) {
    // Rows already printed go out before the message, which keeps the two in order when both
    // streams end in one file.
    std::fflush(stdout);
    std::fprintf(stderr, "zentrik: %s\n", e.what());
    // With command still null, as after "unknown command", this lists all the commands.
    PrintUsage(stderr, command);
    return kExitUsage;
  } catch (const PortError &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zentrik: %s\n", e.what());
    return kExitPort;
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zentrik: %s\n", e.what());
    return kExitFailed;
  }
}
