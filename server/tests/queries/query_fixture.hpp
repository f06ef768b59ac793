#pragma once
// A prepared cell database in a temporary file, with a quick way to write cell rows exactly
// as a test needs them (times, deletion, read state, raw properties).

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/src/db/connection.hpp"
#include "server/src/queries/schema.hpp"
#include "base/uuid.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::testing {

struct RowSpec {
  std::string content;
  std::optional<base::Uuid> parent;
  std::string type = "markdown";
  std::string created_at = "2025-01-01T00:00:00+00:00";
  std::string updated_at = "2025-01-01T00:00:00+00:00";
  std::optional<std::string> deleted_at;
  std::optional<std::string> read_at;
  std::string properties = "{}";
  std::string tags = "[]";
  std::optional<base::Uuid> previous;
  std::optional<base::Uuid> ref;
};

class StoreDb {
 public:
  StoreDb() : path_(dir_.file("cells.sqlite")), conn(open_db(path_)) {
    auto ready = queries::init_database(conn);
    if (!ready.ok()) ADD_FAILURE() << ready.error();
  }

  const std::string& path() const { return path_; }

  base::Uuid add(const RowSpec& row_spec) {
    base::Uuid id = base::Uuid::generate_v4();
    add_with_id(id.to_string(), row_spec);
    return id;
  }

  void add_with_id(const std::string& id, const RowSpec& row_spec) {
    auto text = [](const std::optional<base::Uuid>& v) {
      return v ? std::optional<std::string>(v->to_string()) : std::nullopt;
    };
    auto done = conn.execute(
        "INSERT INTO cells (id, type, content, tags, properties, ref_id, parent_id,"
        " previous_sibling_id, creator, created_at, updated_at, deleted_at, read_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, ?9, ?10, ?11, ?12)",
        id, row_spec.type, row_spec.content, row_spec.tags, row_spec.properties, text(row_spec.ref), text(row_spec.parent),
        text(row_spec.previous), row_spec.created_at, row_spec.updated_at, row_spec.deleted_at, row_spec.read_at);
    if (!done.ok()) ADD_FAILURE() << done.error();
  }

  void exec(const std::string& sql) {
    auto done = conn.execute_batch(sql);
    if (!done.ok()) ADD_FAILURE() << sql << ": " << done.error();
  }

  int64_t count(const std::string& sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt.ok()) {
      ADD_FAILURE() << stmt.error();
      return -1;
    }
    auto row = stmt->step();
    if (!row.ok() || !*row) return -1;
    return stmt->int64(0).value_or(-1);
  }

 private:
  TempDir dir_;
  std::string path_;

 public:
  db::Connection conn;
};

// Two-digit minute stamps that sort as text in the order of `minute`.
inline std::string at_minute(int minute) {
  return "2025-01-01T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) +
         ":00+00:00";
}

}  // namespace ulv_server::testing
