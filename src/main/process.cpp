/*
 * Turns the first SIGTERM or SIGINT into one run of a callback on an ordinary thread, woken
 * through a pipe, and ends the process after flushing its output.
 */
#include "src/main/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <thread>

#include "src/logging/logging.hpp"

namespace ulvane::main {

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int signal_number) {
  static volatile sig_atomic_t seen = 0;
  // Both signals share `seen`: SIGTERM followed by SIGINT exits at once with 128 + 2 = 130.
  if (seen) _exit(128 + signal_number);
  seen = 1;
  const char byte = static_cast<char>(signal_number);
  const int saved = errno;
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void ignore_sigpipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

void on_termination_signal(std::function<void()> handler) {
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  std::thread([handler = std::move(handler)] {
    char byte = 0;
    while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    handler();
  }).detach();
  // Installed last, so the handler always finds an open pipe and its reader.
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void exit_process(int code) {
  logging::flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace ulvane::main
