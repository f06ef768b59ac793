#pragma once
// A private X server for one test: Xvfb on a display number it picks itself, ready once it
// has written that number. Tests skip when Xvfb is not installed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.hpp"

extern char** environ;

namespace ulvane::testing {

inline std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

class Xvfb {
 public:
  // `display_number` empty: the lowest free display number, as the server picks it.
  explicit Xvfb(const std::string& display_number = "") {
    auto program = find_program("Xvfb");
    if (!program) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {program->string(), "-displayfd", "3",   "-screen", "0",
                                     "1280x1024x24",    "-nolisten",  "tcp", "-noreset"};
    if (!display_number.empty()) args.insert(args.begin() + 1, ":" + display_number);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program->c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    // Xvfb writes the number once it accepts connections; end of file means it died.
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // A server on a display number far above the ones the other tests' servers pick, so that
  // no other server takes the number soon after this one goes.
  static std::unique_ptr<Xvfb> on_a_number_of_its_own() {
    const int base = 400 + static_cast<int>(::getpid() % 500);
    for (int n = base; n < base + 20; ++n) {
      auto xvfb = std::make_unique<Xvfb>(std::to_string(n));
      if (xvfb->ready()) return xvfb;
    }
    return std::make_unique<Xvfb>();
  }

  static bool installed() { return find_program("Xvfb").has_value(); }
  bool ready() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  // Runs an X client (xdotool, xclip) against this server; true when it exited with 0.
  ProgramRun run(const std::string& program, const std::vector<std::string>& args) const {
    auto path = find_program(program);
    if (!path) return {};
    return run_program(*path, args, {{"DISPLAY", display_}},
                       std::filesystem::temp_directory_path());
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// xclip serving selections of one server, each until another owner takes it or the server
// goes. The owners end with the server, which goes with this object (also when a test ends
// early).
class SelectionOwners {
 public:
  explicit SelectionOwners(std::unique_ptr<Xvfb>& xvfb) : xvfb_(xvfb) {}
  ~SelectionOwners() {
    xvfb_.reset();
    for (auto& t : threads_) t.join();
  }
  SelectionOwners(const SelectionOwners&) = delete;
  SelectionOwners& operator=(const SelectionOwners&) = delete;

  // `target` empty: xclip's default (text).
  void own(const std::string& selection, const std::filesystem::path& file,
           const std::string& target = "") {
    std::vector<std::string> args = {"-quiet", "-selection", selection};
    if (!target.empty()) args.insert(args.end(), {"-t", target});
    args.insert(args.end(), {"-i", file.string()});
    threads_.emplace_back([xvfb = xvfb_.get(), args] { (void)xvfb->run("xclip", args); });
  }

 private:
  std::unique_ptr<Xvfb>& xvfb_;
  std::vector<std::thread> threads_;
};

// Waits until `done()` holds, which another process or thread brings about; gives up after a
// bound far beyond any wait on a busy machine.
template <typename F>
bool wait_until(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Skips the test when Xvfb is missing; fails it when Xvfb is there but does not start.
#define ULV_REQUIRE_XVFB(xvfb)                                                          \
  do {                                                                                  \
    if (!::ulvane::testing::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed"; \
    ASSERT_TRUE((xvfb).ready()) << "Xvfb did not start";                                \
  } while (0)

}  // namespace ulvane::testing
