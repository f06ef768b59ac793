#pragma once
// Runs a program to its end with a chosen environment and collects what it printed.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ulvane::testing {

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// `env` changes the current environment: a value sets the variable, nullopt removes it.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env,
                       const std::filesystem::path& work_dir);

}  // namespace ulvane::testing
