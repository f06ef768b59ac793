// Finding the machine's Tailscale address by asking the `tailscale` command.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "server/src/http/server.hpp"
#include "server/src/http/url.hpp"

extern char** environ;

namespace ulv_server::http {

namespace {

constexpr auto kLimit = std::chrono::seconds(5);

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// Runs the command with its stdout on a pipe, reads to the end, then reaps it and checks its exit
// status before using the output. Blocks the calling thread, with one deadline shared by reading
// and waiting.
std::optional<std::string> detect_tailscale_ip() {
  int out_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the command; the dup2 copy on its stdout
  // stays open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (null_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, null_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, null_fd, STDERR_FILENO);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a hung command can be killed with all its children.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes its group id, which is what kill(-pid) below relies
  // on.
  posix_spawnattr_setpgroup(&attr, 0);

  char arg0[] = "tailscale", arg1[] = "ip", arg2[] = "-4";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "tailscale", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this process held a write end, read would never report the end of the output.
  close(out_pipe[1]);
  if (null_fd >= 0) close(null_fd);
  if (spawned != 0) {
    close(out_pipe[0]);
    return std::nullopt;
  }

  std::string output;
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would wait without limit. A remainder under
    // one millisecond truncates to 0 and counts as expired.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd pfd{out_pipe[0], POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Loops back to the deadline check, which decides whether time is up.
    if (ready == 0) continue;
    char chunk[4096];
    ssize_t n = read(out_pipe[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that every write end is closed; a read error ends the loop too.
    if (n <= 0) break;
    output.append(chunk, static_cast<size_t>(n));
    if (output.size() > 65536) break;  // no address is that long
  }
  close(out_pipe[0]);

  int status = 0;
  if (timed_out) {
    kill(-pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is for reaping the child, which would otherwise stay
    // a zombie.
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  // The output is complete; give the command the rest of its time to exit.
  for (;;) {
    // A command can close its stdout and keep running, so this polls rather than blocks, and the
    // deadline still applies.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    usleep(10'000);
  }
  // Output from a command that failed or died by a signal is discarded, even if it looks complete.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!is_valid_utf8(output)) return std::nullopt;
  // Drops the newline that ends the command's output; output of nothing but whitespace becomes
  // empty and counts as no address.
  auto trimmed = trim(output);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace ulv_server::http
