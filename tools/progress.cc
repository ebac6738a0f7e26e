/*
 * Keeps one status line on a terminal by returning to its start and erasing it before each new
 * text.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace ztool {

Progress::Progress() : on_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::Show(const std::string &text) {
  if (!on_) return;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace ztool
