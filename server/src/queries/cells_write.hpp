#pragma once
// Creating and changing cells without moving or deleting them. Every operation made of several
// statements runs in a savepoint: on its own it is atomic, inside a caller's transaction it
// undoes only its own part when it fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/types/properties.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

// Inserts or updates every record (soft-deleted rows are left alone but counted); returns the
// number of records. Refuses a record whose parent chain leads back to the record itself.
Result<std::size_t> save_cell_records(db::Connection& conn,
                                      const std::vector<types::CellRecord>& records);

// True when a live cell was changed.
Result<bool> update_cell_content(db::Connection& conn, const base::Uuid& id,
                                 const std::string& content);

// Replaces the given columns whole. With neither given: whether a live cell exists.
Result<bool> update_cell_properties(db::Connection& conn, const base::Uuid& id,
                                    const std::optional<std::vector<std::string>>& tags,
                                    const std::optional<types::Properties>& properties);

// Sets read_at to now (updated_at stays); true when a live cell was marked.
Result<bool> mark_cell_read(db::Connection& conn, const base::Uuid& id);

struct CreatedCell {
  types::CellRecord cell;
  // The parent, the previous sibling and its former follower, each when present.
  std::vector<base::Uuid> affected_ids;
};

// A new Markdown cell after `previous_sibling_id`, or at the end of the parent's children when
// only a parent is given, or a root cell when neither is.
Result<CreatedCell> create_markdown_cell(db::Connection& conn, const std::string& content,
                                         const std::optional<base::Uuid>& parent_id,
                                         const std::optional<base::Uuid>& previous_sibling_id,
                                         const std::optional<std::string>& creator);

// Re-links one live cell; returns the number of rows changed (0 or 1). No time changes.
Result<std::int64_t> set_previous_sibling(db::Connection& conn,
                                          const std::optional<std::string>& previous_sibling_id,
                                          const std::string& id);

// Removes the given (just deleted) ids from the depends_on lists of live cells; returns the
// cells it rewrote, in the order it rewrote them.
Result<std::vector<base::Uuid>> cleanup_dangling_dependencies(
    db::Connection& conn, const std::vector<base::Uuid>& deleted_ids);

}  // namespace ulv_server::queries
