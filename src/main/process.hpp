#pragma once
// How the process ends. Threads of the client (server, event subscriber, listeners, hot key)
// never stop on their own, so nothing waits for them and no static destructor may run beside
// them: the log is flushed, then the process leaves with _exit.

#include <functional>

namespace ulvane::main {

// A peer that closes its socket must not end the process.
void ignore_sigpipe();

// SIGTERM and SIGINT (the session ending, `kill`, Ctrl-C in a terminal) run `on_signal` once on
// a thread of its own; a second signal ends the process at once.
void on_termination_signal(std::function<void()> on_signal);

// Flushes the log and ends the process with `code`.
[[noreturn]] void exit_process(int code);

}  // namespace ulvane::main
