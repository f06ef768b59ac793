// ulv-server: the HTTP API server on its own, without the desktop application.
//   ulv-server [--db PATH] [--port N] [--web-dir DIR]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include "server/src/http/server.hpp"

namespace {

std::string default_db_path() {
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home && *home ? home : ".";
  return (base / ".kestrove" / "ulvane" / "cells.sqlite").string();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Ulvane HTTP API server"};
  std::string db_path = default_db_path();
  bool db_given = false;
  std::uint16_t port = 3000;
  std::optional<std::string> web_dir;
  app.add_option("--db", db_path, "SQLite database file")->each([&](const std::string&) {
    db_given = true;
  });
  app.add_option("--port", port, "TCP port on 127.0.0.1 (0 picks a free one)");
  app.add_option("--web-dir", web_dir, "Serve the web client from this folder instead of the embedded copy");
  CLI11_PARSE(app, argc, argv);

  // Info and above unless SPDLOG_LEVEL says otherwise.
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();

  if (!db_given) {
    // The desktop application keeps its data folder there; create it like the desktop does.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(db_path).parent_path(), ec);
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
