// The subcommands and the options every one of them takes. A new command
// is a file cmd_NAME.cc with its run function, declared and entered in the
// table of commands.cc, and the file added to CMakeLists.txt.
#pragma once

#include <span>
#include <string>

#include "args.h"
#include "output.h"

namespace ztool {

// The options before (or among) a command's own.
struct Globals {
  std::string device;       // empty: the library's device for the port
  int port = 0;             // 0: the project's port, else 1
  int baud = 0;             // 0: the project's rate, else 9600
  std::string project = ".";
  Format format = Format::kTable;
};

// Takes one global option when it comes next.
bool TakeGlobal(Args &args, Globals &g);

struct Command {
  const char *name;
  const char *synopsis;  // the command's part of the usage line
  const char *help;      // what --help prints below the usage line
  // Parses the rest of the arguments and runs; returns the exit status or
  // throws the errors of args.h.
  int (*run)(Args &args, Globals &g);
};

std::span<const Command> Commands();
const Command *FindCommand(std::string_view name);

// The command's options and operands, taken from `args` until the end;
// `take` tries the command's own options and returns false for anything
// else, which is then a global option, an unknown option or an operand.
template <typename Take>
std::vector<std::string> ParseRest(Args &args, Globals &g, Take take) {
  std::vector<std::string> operands;
  while (!args.Done()) {
    if (!args.AtOption()) {
      if (!args.Done()) operands.push_back(args.Take());
    } else if (!take() && !TakeGlobal(args, g)) {
      throw UsageError("unknown option " + args.Peek());
    }
  }
  return operands;
}

}  // namespace ztool
