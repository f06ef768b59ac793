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
  explicit LogCapture(const std::string& target,
                      spdlog::level::level_enum level = spdlog::level::info)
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

// ---- A small cell database with readable names ----

#include <map>
#include <optional>

#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/schema.hpp"
#include "base/uuid.hpp"

namespace ulv_server::testing {

struct CellSpec {
  std::string name{};
  std::string parent{};    // "" for a root
  std::string previous{};  // "" for none
  std::string type = "markdown";
  std::string ref{};  // name of the target, "" for none
  bool deleted = false;
};

class CellDb : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = open_db(dir.file("cells.sqlite"));
    auto init = queries::init_database(conn);
    ASSERT_TRUE(init.ok()) << init.error();
  }

  // The id of a name, made on first use; names of the form "raw:<text>" stand for that text.
  base::Uuid id(const std::string& name) {
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    auto fresh = base::Uuid::generate_v4();
    ids.emplace(name, fresh);
    names.emplace(fresh, name);
    return fresh;
  }
  std::optional<base::Uuid> opt(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return id(name);
  }
  std::optional<std::string> text_of(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.rfind("raw:", 0) == 0) return name.substr(4);
    return id(name).to_string();
  }
  std::string name_of(const base::Uuid& uuid) const {
    auto it = names.find(uuid);
    return it == names.end() ? uuid.to_string() : it->second;
  }
  std::vector<std::string> names_of(const std::vector<base::Uuid>& list) const {
    std::vector<std::string> out;
    for (const auto& u : list) out.push_back(name_of(u));
    return out;
  }

  // The names of a parent's live children, in their order.
  std::vector<std::string> children(const std::string& parent) {
    auto ids = queries::find_children(conn, id(parent));
    EXPECT_TRUE(ids.ok()) << ids.error();
    return ids.ok() ? names_of(*ids) : std::vector<std::string>{};
  }

  // Only these cells, named afresh.
  void reset(const std::vector<CellSpec>& cells) {
    ids.clear();
    names.clear();
    ASSERT_TRUE(conn.execute("DELETE FROM cells").ok());
    add(cells);
  }

  // Inserts rows in the given order (which is also the order the database returns them in).
  void add(const std::vector<CellSpec>& cells) {
    for (const auto& c : cells) {
      auto done = conn.execute(
          "INSERT INTO cells (id, type, content, parent_id, previous_sibling_id, ref_id, "
          "created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8)",
          *text_of(c.name), c.type, "text of " + c.name, text_of(c.parent), text_of(c.previous),
          text_of(c.ref), next_time(),
          c.deleted ? std::optional<std::string>("2024-01-01T00:00:00+00:00") : std::nullopt);
      ASSERT_TRUE(done.ok()) << done.error();
    }
  }

  // Distinct, increasing creation times in insertion order.
  std::string next_time() {
    int tick = clock_++;
    return fmt::format("2024-01-01T00:00:{:02}.{:03}+00:00", tick / 1000, tick % 1000);
  }

  std::optional<std::string> column(const std::string& name, const std::string& col) {
    auto stmt = conn.prepare("SELECT " + col + " FROM cells WHERE id = ?1");
    EXPECT_TRUE(stmt.ok());
    (void)stmt->bind_all(*text_of(name));
    if (!*stmt->step()) return std::nullopt;
    return *stmt->optional_text(0);
  }

  // Every row of the table, for comparing whole states.
  std::string dump(const std::string& table = "cells") {
    auto stmt = conn.prepare("SELECT * FROM " + table + " ORDER BY 1");
    EXPECT_TRUE(stmt.ok());
    std::string out;
    while (*stmt->step()) {
      for (int i = 0; i < stmt->column_count(); ++i) {
        out += stmt->is_null(i) ? "NULL"
                                : *stmt->optional_text(i).value_or(std::optional<std::string>("?"));
        out += '|';
      }
      out += '\n';
    }
    return out;
  }

  TempDir dir;
  db::Connection conn;
  std::map<std::string, base::Uuid> ids;
  std::map<base::Uuid, std::string> names;
  int clock_ = 0;
};

}  // namespace ulv_server::testing
