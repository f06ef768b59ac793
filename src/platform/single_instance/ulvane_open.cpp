// ulvane-open: what the desktop runs for a ulvane:// link (see ulvane-open.desktop). It hands
// the URL, or "reopen" with --reopen, to the running client, and starts the client first when
// none runs.
//
//   ulvane-open URL | --reopen
//   ULVANE_CLIENT   the client program (default: ulvane beside this program, else on PATH)

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "src/platform/single_instance/single_instance.hpp"

extern char** environ;

namespace {

using ulvane::platform::InstanceMessage;

std::string client_program() {
  if (const char* set = std::getenv("ULVANE_CLIENT"); set && *set) return set;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto sibling = self.parent_path() / "ulvane";
    if (std::filesystem::exists(sibling, ec)) return sibling.string();
  }
  return "ulvane";
}

bool start_client() {
  std::string program = client_program();
  char* argv[] = {program.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // outlives this helper's session
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "ulvane-open: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: ulvane-open URL | --reopen\n");
    return 2;
  }
  InstanceMessage message;
  if (std::string(argv[1]) != "--reopen") {
    message = {InstanceMessage::Kind::OpenUrl, argv[1]};
    if (!ulvane::platform::parse_instance_message(format_instance_message(message))) {
      std::fprintf(stderr, "ulvane-open: not a URL that can be handed over\n");
      return 2;
    }
  }
  auto path = ulvane::platform::default_instance_socket_path();
  if (!path) {
    std::fprintf(stderr, "ulvane-open: %s\n", path.error().c_str());
    return 1;
  }
  auto sent = ulvane::platform::send_to_instance(*path, message);
  if (sent) return 0;
  if (sent.error_kind() != base::ErrorKind::not_found) {
    std::fprintf(stderr, "ulvane-open: %s\n", sent.error().c_str());
    return 1;
  }
  if (!start_client()) return 1;
  if (message.kind == InstanceMessage::Kind::Reopen) return 0;  // a fresh start opens a window
  // The new client listens once it is up; ask again until it answers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    sent = ulvane::platform::send_to_instance(*path, message);
    if (sent) return 0;
    if (sent.error_kind() != base::ErrorKind::not_found) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "ulvane-open: the client did not take the URL: %s\n", sent.error().c_str());
  return 1;
}
