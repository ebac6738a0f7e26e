// Command-line arguments: the walk over argv, numbers with their ranges,
// and the errors that end the program with a given exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ztool {

// Exit statuses.
enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,  // a station or tag failed
  kExitUsage = 2,   // a usage or input error
  kExitPort = 3,    // the port cannot be opened
};

// A usage or input error. The message names the bad argument.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The port cannot be opened; the message carries the library's error code.
struct PortError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure after the line was used (exit 1), e.g. a project not saved.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments after the program name, taken one at a time. Options come
// as "--name VALUE" or "--name=VALUE"; after "--" everything is an operand.
class Args {
 public:
  Args(int argc, char **argv);

  bool Done() const { return next_ == items_.size(); }
  const std::string &Peek() const { return items_[next_]; }
  std::string Take() { return items_[next_++]; }
  // Whether the next argument is an option, not an operand; steps over a
  // first "--", after which nothing is.
  bool AtOption();
  // Takes the option `name` with its value when it comes next.
  bool Option(std::string_view name, std::string *value);
  // Takes the option `name`, which has no value, when it comes next.
  bool Flag(std::string_view name);
  // Whether an argument from the next one on is exactly `word`.
  bool Contains(std::string_view word) const;

 private:
  std::vector<std::string> items_;
  size_t next_ = 0;
  bool operands_only_ = false;
};

// A whole decimal number from lo to hi; `what` names the argument.
long long Number(std::string_view text, long long lo, long long hi,
                 std::string_view what);

}  // namespace ztool
