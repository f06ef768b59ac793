/*
 * Runs a real server on a throwaway database and gives tests two side doors to it. One is SQL
 * written straight into the database file, past the server's API, which makes thousands of cells
 * quickly. The other is a sink hung into spdlog's loggers, whose lines tests count or poll for
 * while server threads add more under a mutex. A capture must exist before the server to see its
 * start-up lines.
 */
#include "server/tests/http/test_server.hpp"

#include <stdlib.h>
#include <cstdio>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include "server/src/http/server.hpp"

namespace ulv_test {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds the
  // real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "ulv-http-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, which in a destructor would end
  // the program.
  std::filesystem::remove_all(path_, ec);
}

TestServer::TestServer(std::optional<std::string> static_dir,
                       ulv_server::http::ServerLimits limits) {
  db_path = dir.path() / "cells.sqlite";
  auto started = ulv_server::http::start_web_server_and_wait(db_path.string(), 0,
                                                             std::move(static_dir), limits);
  if (!started) throw std::runtime_error(started.error());
  port = started.value().port;
  broadcaster = started.value().broadcaster;
}

bool exec_sql(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  bool ok = sqlite3_open(db.c_str(), &handle) == SQLITE_OK;
  char* message = nullptr;
  ok = ok && sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  // sqlite3_open normally yields a handle even when it fails, so its error text can be read when
  // sqlite3_exec left no message.
  EXPECT_TRUE(ok) << (message ? message : sqlite3_errmsg(handle)) << " in " << sql.substr(0, 200);
  sqlite3_free(message);
  sqlite3_close(handle);
  return ok;
}

void add_children(const TestServer& server, const std::string& parent, int count,
                  const std::optional<std::string>& content) {
  std::string sql = "BEGIN; CREATE TEMP TABLE proto AS SELECT * FROM cells WHERE id = '" + parent +
                    "'; UPDATE proto SET parent_id = '" + parent + "';";
  if (content) sql += "UPDATE proto SET content = '" + *content + "';";
  for (int i = 0; i < count; ++i) {
    // The parent's last group keeps children of different parents apart.
    char id[40];
    // Child 1 of a parent ending in 0123456789ab becomes 00000001-0000-4000-8000-0123456789ab.
    // Numbering restarts with each call, so a second call for the same parent repeats ids.
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%s", i + 1, parent.substr(24, 12).c_str());
    sql +=
        std::string("UPDATE proto SET id = '") + id + "'; INSERT INTO cells SELECT * FROM proto;";
  }
  exec_sql(server.db_path, sql + "COMMIT");
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> lines;
  mutable std::mutex read_mutex;
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(read_mutex);
    lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                    std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto fallback = spdlog::default_logger();
  fallback->sinks().push_back(sink_);
  spdlog::set_level(spdlog::level::debug);
  // The callback runs under the registry's lock: it must not call back into the registry.
  spdlog::apply_all([&](std::shared_ptr<spdlog::logger> logger) {
    // The default logger already has the sink; adding it again would record its lines twice.
    if (logger != fallback) logger->sinks().push_back(sink_);
    logger->set_level(spdlog::level::debug);
  });
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->read_mutex);
  return sink_->lines;
}

std::size_t LogCapture::count(const std::string& level, const std::string& text) const {
  std::size_t n = 0;
  for (const auto& line : lines())
    if (line.rfind(level + " ", 0) == 0 && line.find(text) != std::string::npos) ++n;
  return n;
}

bool LogCapture::wait_for(const std::string& text, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each pass searches all lines from the start, so one logged before the call counts too.
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace ulv_test
