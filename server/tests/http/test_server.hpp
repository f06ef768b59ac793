#pragma once
// A real server on an ephemeral loopback port with a fresh database in a temporary folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "server/src/events/broadcaster.hpp"
#include "server/src/http/state.hpp"

namespace ulv_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct TestServer {
  explicit TestServer(std::optional<std::string> static_dir = std::nullopt,
                      ulv_server::http::ServerLimits limits = {});
  TempDir dir;
  std::filesystem::path db_path;
  std::uint16_t port = 0;
  std::shared_ptr<ulv_server::events::EventBroadcaster> broadcaster;
};

// Runs SQL statements straight on the server's database file; false (and a test failure)
// when they fail.
bool exec_sql(const std::filesystem::path& db, const std::string& sql);

// Adds `count` children below `parent` (copies of it, with `content` when given), straight into
// the file.
void add_children(const TestServer& server, const std::string& parent, int count,
                  const std::optional<std::string>& content = std::nullopt);

// Collects every log line of every logger (installed before the server starts).
class LogCapture {
 public:
  LogCapture();
  std::vector<std::string> lines() const;
  // Lines of one level ("error", "warning", "info", "debug") that contain `text`.
  std::size_t count(const std::string& level, const std::string& text) const;
  bool wait_for(const std::string& text, int timeout_ms) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace ulv_test
