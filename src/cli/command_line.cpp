#include "src/cli/command_line.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace ulvane::main {

namespace {
constexpr const char* kProgram = "ulvane";
constexpr const char* kVersion = "0.1.0";
constexpr int kUsageExitCode = 2;
}  // namespace

CliOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err) {
  CLI::App app("Ulvane Application", kProgram);
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + kVersion, "Print version");
  app.set_help_flag("-h,--help", "Print help");
  CliArgs args;
  app.add_flag("--debug", args.debug,
               "Run in debug mode (uses separate database and disables global hotkeys)")
      ->disable_flag_override();
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return fmt::format("error: {}\n\nUsage: {} [OPTIONS]\n\nFor more information, try '--help'.\n",
                       e.what(), kProgram);
  });

  try {
    // The flag takes no value at all; CLI11 would accept "--debug=true".
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (arg == "--") break;
      if (arg.rfind("--debug=", 0) == 0) {
        throw CLI::ArgumentMismatch("--debug takes no value but was given " + std::string(arg));
      }
    }
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return {std::nullopt, 0};
  } catch (const CLI::CallForAllHelp& e) {
    app.exit(e, out, err);
    return {std::nullopt, 0};
  } catch (const CLI::CallForVersion& e) {
    app.exit(e, out, err);
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    app.exit(e, out, err);
    return {std::nullopt, kUsageExitCode};
  }
  return {args, 0};
}

}  // namespace ulvane::main
