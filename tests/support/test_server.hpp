#pragma once
// A real server in-process on a fresh database in a temporary folder, removed when the process
// ends. Callers keep the one they start for the whole test program.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "server/src/http/server.hpp"

namespace ulvane::testing {

struct TestServer {
  std::string url;      // http://127.0.0.1:PORT
  std::string db_path;  // the server's database file
};

inline TestServer start_test_server(const std::string& folder_prefix) {
  std::string dir = (std::filesystem::temp_directory_path() / (folder_prefix + "-XXXXXX")).string();
  if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
  static std::vector<std::string> dirs_to_remove;
  if (dirs_to_remove.empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : dirs_to_remove) std::filesystem::remove_all(d, ec);
    });
  }
  dirs_to_remove.push_back(dir);
  TestServer server{"", dir + "/cells.sqlite"};
  auto port = ulv_server::http::start_web_server_and_wait(server.db_path, 0, std::nullopt);
  if (!port) throw std::runtime_error(port.error());
  server.url = fmt::format("http://127.0.0.1:{}", port->port);
  return server;
}

}  // namespace ulvane::testing
