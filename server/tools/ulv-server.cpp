// ulv-server: the HTTP API server on its own, without the desktop application.
//   ulv-server [--db PATH] [--port N] [--web-dir DIR]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>
#include <CLI/CLI.hpp>

#include "server/src/http/server.hpp"
#include "src/config/data_paths.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Ulvane HTTP API server"};
  std::string db_path;
  bool db_given = false;
  std::uint16_t port = 3000;
  std::optional<std::string> web_dir;
  app.add_option("--db", db_path,
                 "SQLite database file (default: the desktop application's, "
                 "~/.kestrove/ulvane/cells.sqlite)")
      ->each([&](const std::string&) { db_given = true; });
  app.add_option("--port", port, "TCP port on 127.0.0.1 (0 picks a free one)");
  app.add_option("--web-dir", web_dir,
                 "Serve the web client from this folder instead of the embedded copy");
  CLI11_PARSE(app, argc, argv);

  // Info and above unless SPDLOG_LEVEL says otherwise.
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();

  if (!db_given) {
    // The desktop application's database: prepared as the desktop prepares it (private
    // folder, legacy migration), or the empty file made here would hide the legacy data.
    auto prepared = ulvane::config::prepare_default_database(/*debug=*/false, std::cerr);
    if (!prepared) {
      std::fprintf(stderr, "ulv-server: no default database (%s); pass --db PATH\n",
                   prepared.error().c_str());
      return 1;
    }
    db_path = prepared->string();
  }

  // Block the signals before any thread starts, so that only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto started = ulv_server::http::start_web_server_and_wait(db_path, port, web_dir);
  if (!started) {
    std::fprintf(stderr, "ulv-server: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("ulv-server listening on http://127.0.0.1:%u (database %s)\n",
              static_cast<unsigned>(started.value().port), db_path.c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  // Server threads run until the end; leave without running static destructors under them.
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
