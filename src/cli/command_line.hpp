#pragma once
// The program's command line: one flag, --debug, plus the standard help and version flags.

#include <optional>
#include <ostream>

namespace ulvane::main {

struct CliArgs {
  bool debug = false;
};

// Either the parsed arguments, or the code the process must exit with at once: 0 after help or
// version (printed on `out`), 2 after a parse error (printed on `err` with the usage).
struct CliOutcome {
  std::optional<CliArgs> args;
  int exit_code = 0;
};

CliOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err);

}  // namespace ulvane::main
