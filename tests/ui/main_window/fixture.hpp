#pragma once
// A fresh local database file per test, filled through the store's own queries, and a headless
// main window over it whose cells come from a real server in-process.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kit/headless/test_app.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/ui/main_window/sidebar_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::ui::main_window::testing {

using base::Uuid;
namespace queries = ulv_server::queries;

class LocalDb {
 public:
  LocalDb() : path_(dir_.path() / "cells.sqlite") {
    auto conn = ulv_server::db::Connection::open(path_.string());
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE(queries::init_database(*conn).ok());
  }
  explicit LocalDb(std::filesystem::path existing) : path_(std::move(existing)) {}

  const std::filesystem::path& path() const { return path_; }
  ulv_server::db::Connection connect() const {
    auto conn = ulv_server::db::Connection::open(path_.string(), {.create = false});
    EXPECT_TRUE(conn.ok()) << conn.error();
    return std::move(*conn);
  }

  // Each item gets a distinct creation time, later than the one before, so the listed order
  // never rests on a tie.
  Uuid folder(const std::string& name, std::optional<Uuid> parent = std::nullopt) {
    auto conn = connect();
    auto id = queries::create_folder(conn, name, parent);
    EXPECT_TRUE(id.ok());
    stamp(conn, "folders", *id);
    return *id;
  }
  Uuid page(const std::string& title, std::optional<Uuid> folder = std::nullopt) {
    auto conn = connect();
    auto id = queries::create_page(conn, title, folder);
    EXPECT_TRUE(id.ok());
    stamp(conn, "pages", *id);
    return *id;
  }

 private:
  void stamp(ulv_server::db::Connection& conn, const char* table, const Uuid& id) {
    auto when = fmt::format("2025-01-01T00:{:02}:{:02}Z", counter_ / 60, counter_ % 60);
    ++counter_;
    auto done = conn.execute(fmt::format("UPDATE {} SET created_at = ?1 WHERE id = ?2", table),
                             when, id.to_string());
    EXPECT_TRUE(done.ok());
  }

  ulvane::testing::TempDir dir_;
  std::filesystem::path path_;
  int counter_ = 0;
};

}  // namespace ulvane::ui::main_window::testing
