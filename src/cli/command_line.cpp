/*
 * Turns the argument list into either parsed arguments or an exit code, with CLI11 doing the
 * parsing and printing. CLI11 reports help, version and errors alike by throwing, so the catch
 * clauses decide which code the caller gets. Nothing here ends the process; that is left to the
 * caller.
 */
#include "src/cli/command_line.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace ulvane::main {

namespace {
constexpr const char* kProgram = "ulvane";
constexpr const char* kVersion = "0.1.0";
// CLI11 has a different exit code for each kind of error; all of them are reduced to this one.
constexpr int kUsageExitCode = 2;

// Shown under the options: what the program does, the first keys, its files and exit codes.
constexpr const char* kFooter = R"(
The desktop client: notes as trees of cells. While it runs it also serves the JSON API, its
event stream and the web client at http://127.0.0.1:3000/. Closing the main window brings up
the floating focus window; the client keeps running until it is quit (SIGTERM, as at the end
of the session, also quits it after saving the cell being edited). Starting it again brings the
running client's main window forward.

KEYS (Super is written cmd)
  F1                 quick capture anywhere: a small window at the pointer for a new cell
  cmd-n              new page              cmd-k or /       search
  j, k               next, previous cell   i                edit the cell
  escape             save and leave        o, shift-o       new cell below, above
  tab, shift-tab     indent, outdent       space            fold or unfold
  cmd-shift-m        main window           cmd-w            close the window
  cmd-,              settings

FILES
  ~/.kestrove/ulvane/cells.sqlite        the cells (cells-debug.sqlite with --debug)
  ~/.kestrove/ulvane/cells.db            a legacy database, copied once into cells.sqlite
  ~/.kestrove/ulvane/logs/               one log file a day
  ~/.kestrove/ulvane/app_settings.json   the servers the client may talk to

ENVIRONMENT
  DISPLAY       the X display; without one, use ulv-server and the web client instead
  ULVANE_PORT   the local server's port (default 3000)

EXIT STATUS
  0 after --help or --version and when the client quits; 1 when start-up fails (the reason is
  on standard error); 2 for a command-line error.)";
}  // namespace

CliOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err) {
  CLI::App app("Ulvane Application", kProgram);
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + kVersion, "Print version");
  app.set_help_flag("-h,--help", "Print help");
  app.footer(kFooter);
  CliArgs args;
  // The option keeps a reference to args.debug and writes it during parse, so `args` must outlive
  // that call.
  app.add_flag("--debug", args.debug,
               "Run in debug mode: use the separate database cells-debug.sqlite and start a "
               "server of its own; refuse to start when the port is taken, rather than use the "
               "normal database through a server already running there")
      ->disable_flag_override();
  // Used by app.exit for real errors only; help and version text do not pass through it.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return fmt::format("error: {}\n\nUsage: {} [OPTIONS]\n\nFor more information, try '--help'.\n",
                       e.what(), kProgram);
  });

  try {
    // The flag takes no value at all; CLI11 would accept "--debug=true".
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      // What follows "--" is positional, not an option, so the scan leaves it to the parser.
      if (arg == "--") break;
      // Matches only at position 0. "--debug=true" is refused here, while plain "--debug" passes
      // on to the parser. The scan runs before parsing, so "--help --debug=1" is an error and
      // prints no help.
      if (arg.rfind("--debug=", 0) == 0) {
        // Thrown inside the try, so it is printed and given exit code 2 just like an error CLI11
        // finds itself.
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
    // Must stay the last clause: the help and version exceptions derive from ParseError, and would
    // otherwise be returned as usage errors with code 2.
    app.exit(e, out, err);
    return {std::nullopt, kUsageExitCode};
  }
  return {args, 0};
}

}  // namespace ulvane::main
