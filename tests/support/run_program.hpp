#pragma once
// Runs a program to its end with a chosen environment and collects what it printed.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ulvane::testing {

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

using ProgramEnv = std::map<std::string, std::optional<std::string>>;

// `env` changes the current environment: a value sets the variable, nullopt removes it.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const ProgramEnv& env, const std::filesystem::path& work_dir);

// A program left running (a server), ended by SIGTERM when the object goes.
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ProgramEnv& env, const std::filesystem::path& work_dir);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits until standard output holds `text`; false when the program ended first.
  bool wait_for_output(const std::string& text);
  // Sends SIGTERM and waits for the end.
  ProgramRun stop();
  // Waits for the program to end by itself; none when it still runs after `bound`.
  std::optional<ProgramRun> wait_for_exit(std::chrono::milliseconds bound);

 private:
  struct Capture;
  std::unique_ptr<Capture> capture_;
  int pid_ = -1;
};

}  // namespace ulvane::testing
