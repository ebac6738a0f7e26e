// A progress line on stderr, shown only when stderr is a terminal.
#pragma once

#include <string>

namespace ztool {

class Progress {
 public:
  Progress();
  ~Progress();  // clears the line
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void Show(const std::string &text);

 private:
  bool on_;
  bool shown_ = false;
};

}  // namespace ztool
