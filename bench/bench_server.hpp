#pragma once
// A server of our own for the client benchmarks: in this process, on a fresh database in a
// temporary folder that is removed when the program ends.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "server/src/http/server.hpp"

namespace ulv_bench {

// Starts the server once per process and answers its base URL. With ULV_BENCH_DB set, the
// server serves that database (a large one made once, say) instead of an empty one: in place,
// through a link, as a copy would cost the disk as much again. What a benchmark writes stays
// in it.
inline std::string start_bench_server() {
  std::string dir = (std::filesystem::temp_directory_path() / "ulvane-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
  static std::string dir_to_remove = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir_to_remove, ec);
  });
  const std::string db = dir + "/cells.sqlite";
  if (const char* from = std::getenv("ULV_BENCH_DB"); from && *from)
    std::filesystem::create_symlink(std::filesystem::absolute(from), db);
  auto port = ulv_server::http::start_web_server_and_wait(db, 0, std::nullopt);
  if (!port) throw std::runtime_error(port.error());
  return fmt::format("http://127.0.0.1:{}", port->port);
}

}  // namespace ulv_bench
