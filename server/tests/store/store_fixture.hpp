#pragma once
// Shared pieces of the cell-store tests: a database in a temporary file, and a sink that
// captures the lines a module logs.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "server/src/db/connection.hpp"
#include "server/src/queries/log.hpp"

namespace ulv_server::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulv-store-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Captures what the logger of `target` writes while it lives.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target, spdlog::level::level_enum level = spdlog::level::info)
      : logger_(queries::logger(target)), sink_(std::make_shared<CaptureSink>()) {
    old_level_ = logger_->level();
    logger_->set_level(level);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
    logger_->set_level(old_level_);
  }
  std::vector<std::string> lines() { return sink_->lines(); }
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<CaptureSink> sink_;
  spdlog::level::level_enum old_level_;
};

inline db::Connection open_db(const std::string& path) {
  auto conn = db::Connection::open(path);
  if (!conn.ok()) ADD_FAILURE() << conn.error();
  return std::move(conn).value();
}

}  // namespace ulv_server::testing
