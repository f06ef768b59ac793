/*
 * Runs Xvfb as a child process that reports its display number through an inherited pipe; start
 * exports that number as DISPLAY, and stop ends and reaps the child.
 */
#include "kit/gtk/tests/xvfb.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kit::gtk_test {

bool Xvfb::start() {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its write end, or the read below would never see end of file when the
  // child exits without reporting a number.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start (is it installed? scripts/setup installs it)";
    stop();
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  // No accessibility bus here: its bridge would only leave a half-made connection behind.
  setenv("NO_AT_BRIDGE", "1", 1);
  error_.clear();
  return true;
}

void Xvfb::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace kit::gtk_test
