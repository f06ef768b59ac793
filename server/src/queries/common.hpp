#pragma once
// Small helpers shared by the cell-store queries: identifier and time text, and reading
// optional identifiers from rows.

#include <optional>
#include <string>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

using base::Uuid;

// Identifiers are bound and stored as 36-character lower-case hyphenated text.
inline std::string id_text(const Uuid& id) {
  return id.to_string();
}
inline std::optional<std::string> id_text(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

// The current UTC time as database time text ("…+00:00").
inline std::string now_text() {
  return base::to_rfc3339(base::Timestamp::now());
}

// A column that should hold an identifier: NULL, non-text and unparsable values are absent.
std::optional<Uuid> optional_id_column(const db::Statement& stmt, int index);

// Runs a query whose first column holds identifiers and collects the ones that parse.
template <typename... Args>
Result<std::vector<Uuid>> query_ids(db::Connection& conn, std::string_view sql,
                                    const Args&... args) {
  auto stmt = conn.prepare(sql);
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(args...));
  std::vector<Uuid> ids;
  for (;;) {
    auto row = stmt->step();
    ULV_TRY(row);
    if (!*row) break;
    if (auto id = optional_id_column(*stmt, 0)) ids.push_back(*id);
  }
  return ids;
}

// The first identifier a query answers with; absent when there is no row (or it does not
// parse). A failing statement is an error, never taken for "none".
template <typename... Args>
Result<std::optional<Uuid>> query_first_id(db::Connection& conn, std::string_view sql,
                                           const Args&... args) {
  auto stmt = conn.prepare(sql);
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(args...));
  auto row = stmt->step();
  ULV_TRY(row);
  if (!*row) return std::optional<Uuid>();
  return optional_id_column(*stmt, 0);
}

// Whether `target` is `start` or one of its ancestors. Deleted cells are walked through: they
// keep their parent link and take it back when restored, so a loop through one closes then.
// A loop above that does not pass `target` ends the walk.
Result<bool> ancestry_reaches(db::Connection& conn, const Uuid& start, const Uuid& target);

// Where a cell stands: its parent and its previous and next live siblings.
struct Neighbours {
  std::optional<Uuid> parent, previous, next;
};

// The place of a live cell; absent for a missing or deleted cell, an error for a failing
// statement. The next sibling is looked for under the same parent only, so that a stray link
// from another chain is never rewritten.
Result<std::optional<Neighbours>> read_neighbours(db::Connection& conn, const Uuid& id);

// COUNT(*) and similar single-integer queries.
template <typename... Args>
Result<std::int64_t> query_count(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(args...));
  auto row = stmt->step();
  ULV_TRY(row);
  if (!*row) return std::int64_t{0};
  return stmt->int64(0);
}

}  // namespace ulv_server::queries
