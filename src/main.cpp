// The program entry: command line, configuration (with the one-time legacy migration), then
// logging. The desktop client itself is not part of this build yet.

#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "src/cli/command_line.hpp"
#include "src/config/config.hpp"
#include "src/logging/logging.hpp"
#include "src/migration/legacy_migration.hpp"

int main(int argc, char** argv) {
  using namespace ulvane;

  auto cli = main::parse_command_line(argc, argv, std::cout, std::cerr);
  if (!cli.args) return cli.exit_code;

  auto config = config::Config::create(cli.args->debug);
  if (!config) {
    std::cerr << fmt::format("Failed to initialize configuration: {}\n", config.error());
    return 1;
  }
  if (auto stored = config::init_config(std::move(*config)); !stored) {
    std::cerr << fmt::format("Failed to initialize configuration: {}\n", stored.error());
    return 1;
  }

  logging::init_tracing();
  if (auto failure = db_migration::take_failure_message()) {
    ULV_WARN("ulvane::db_migration", "{}", *failure);
  }

  std::cerr << "ulvane: the desktop client is not built yet\n";
  logging::flush();
  return 0;
}
