/*
 * Saves whole records, changes single columns, creates Markdown cells inside a sibling chain and
 * strips deleted ids from dependency lists. A save passes each record through save_one, which
 * checks the parent chain and resolves the embed target before the upsert, so later records are
 * checked against what earlier ones wrote. Updates filter on deleted_at, which leaves soft-deleted
 * rows untouched, and the changed-row count tells the single-cell updates whether they hit a live
 * cell. The operations that write several rows take the time once, so those rows carry equal
 * times.
 */
#include "server/src/queries/cells_write.hpp"

#include <unordered_set>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/cell_row.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/common.hpp"

namespace ulv_server::queries {
namespace {

// created_at is missing from the update list, so an existing cell keeps its first creation time.
// COALESCE keeps the stored creator when the record brings none. The final WHERE turns a clash
// with a soft-deleted row into a no-op instead of an error or a revival.
constexpr std::string_view kUpsert = R"(INSERT INTO cells
    (id, type, content, tags, properties, ref_id, parent_id, previous_sibling_id, creator,
     created_at, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
ON CONFLICT(id) DO UPDATE SET
    type = excluded.type,
    content = excluded.content,
    tags = excluded.tags,
    properties = excluded.properties,
    ref_id = excluded.ref_id,
    parent_id = excluded.parent_id,
    previous_sibling_id = excluded.previous_sibling_id,
    creator = COALESCE(excluded.creator, cells.creator),
    updated_at = excluded.updated_at
WHERE cells.deleted_at IS NULL)";

// Refuses a save that would make the cell its own ancestor.
Result<void> check_parent_chain(db::Connection& conn, const Uuid& id, const Uuid& parent) {
  // The climb starts at the new parent and looks for the cell itself. With A above B above C,
  // saving A under C visits C, B, A and is refused; a cell named as its own parent is caught at
  // the first step.
  auto loops = ancestry_reaches(conn, parent, id);
  ULV_TRY(loops);
  if (*loops) {
    return fail(ErrorKind::conflict, "Cannot save cell {} under {} — would create a cycle",
                id_text(id), id_text(parent));
  }
  return {};
}

Result<void> save_one(db::Connection& conn, const types::CellRecord& record,
                      const std::string& now) {
  // Runs per record inside the savepoint, so it sees links written earlier in the batch: once A is
  // saved under B, a following record that puts B under A is refused.
  if (record.parent_id) ULV_TRY(check_parent_chain(conn, record.id, *record.parent_id));
  std::optional<Uuid> ref_id = record.ref_id;
  // An embed never points at another embed.
  if (record.type == types::CellType::embed() && ref_id) {
    // The checked variant is used so that a failed read stops the save. A target that is not
    // stored yet comes back unchanged.
    auto target = resolve_embed_target_checked(conn, *ref_id);
    ULV_TRY(target);
    ref_id = *target;
  }
  // The record's own times are not used. The same text is bound as created_at and updated_at, and
  // for an existing row only the latter takes effect.
  ULV_TRY(conn.execute(kUpsert, id_text(record.id), record.type.db_word(), record.content,
                       tags_to_db_json(record.tags), record.properties.to_db_json(),
                       id_text(ref_id), id_text(record.parent_id),
                       id_text(record.previous_sibling_id), record.creator, now, now));
  return {};
}

}  // namespace

Result<std::size_t> save_cell_records(db::Connection& conn,
                                      const std::vector<types::CellRecord>& records) {
  // Nothing to write, so no savepoint is opened.
  if (records.empty()) return std::size_t{0};
  std::string now = now_text();
  return db::in_write_savepoint(conn, "save_cell_records",
                                [&](db::Connection& c) -> Result<std::size_t> {
                                  for (const auto& record : records)
                                    ULV_TRY(save_one(c, record, now));
                                  return records.size();
                                });
}

Result<bool> update_cell_content(db::Connection& conn, const Uuid& id, const std::string& content) {
  auto changed = conn.execute(
      "UPDATE cells SET content = ?1, updated_at = ?2 WHERE id = ?3 AND deleted_at IS NULL",
      content, now_text(), id_text(id));
  ULV_TRY(changed);
  // An unknown or soft-deleted id matches no row and gives false. Writing identical content still
  // counts as a change, because SQLite counts matched rows.
  return *changed > 0;
}

Result<bool> update_cell_properties(db::Connection& conn, const Uuid& id,
                                    const std::optional<std::vector<std::string>>& tags,
                                    const std::optional<types::Properties>& properties) {
  // Nothing is written in this case, so updated_at stays as it is.
  if (!tags && !properties) {
    auto cell = get_cell_record(conn, id);
    ULV_TRY(cell);
    return cell->has_value();
  }
  std::string now = now_text();
  Result<std::int64_t> changed = std::int64_t{0};
  // Both columns go into one statement, so they change together without a savepoint.
  if (tags && properties) {
    changed = conn.execute(
        "UPDATE cells SET tags = ?1, properties = ?2, updated_at = ?3 WHERE id = ?4 AND "
        "deleted_at IS NULL",
        tags_to_db_json(*tags), properties->to_db_json(), now, id_text(id));
  } else if (tags) {
    changed = conn.execute(
        "UPDATE cells SET tags = ?1, updated_at = ?2 WHERE id = ?3 AND deleted_at IS NULL",
        tags_to_db_json(*tags), now, id_text(id));
  } else {
    // Only properties can be left here, since the case with neither returned early; that makes the
    // dereference valid.
    changed = conn.execute(
        "UPDATE cells SET properties = ?1, updated_at = ?2 WHERE id = ?3 AND deleted_at IS NULL",
        properties->to_db_json(), now, id_text(id));
  }
  ULV_TRY(changed);
  return *changed > 0;
}

Result<bool> mark_cell_read(db::Connection& conn, const Uuid& id) {
  auto changed = conn.execute("UPDATE cells SET read_at = ?1 WHERE id = ?2 AND deleted_at IS NULL",
                              now_text(), id_text(id));
  ULV_TRY(changed);
  return *changed > 0;
}

Result<CreatedCell> create_markdown_cell(db::Connection& conn, const std::string& content,
                                         const std::optional<Uuid>& parent_id,
                                         const std::optional<Uuid>& previous_sibling_id,
                                         const std::optional<std::string>& creator) {
  std::string now_str;
  base::Timestamp now = base::Timestamp::now();
  now_str = base::to_rfc3339(now);
  // Chosen up front because the insert, the follower's new link and the returned record all need
  // the same id.
  Uuid id = Uuid::generate_v4();

  return db::in_write_savepoint(
      conn, "create_markdown_cell", [&](db::Connection& c) -> Result<CreatedCell> {
        std::vector<Uuid> affected;
        std::optional<Uuid> previous = previous_sibling_id;
        if (parent_id) affected.push_back(*parent_id);
        // A root cell without a given sibling skips this search and is stored without a link;
        // get_root_cells orders roots by creation time.
        if (!previous && parent_id) {
          // The last child is the one no live sibling names as its previous sibling. Children
          // are tried newest row first: after an append that is the last one, so an append
          // costs a few index probes however many children the parent has.
          auto last =
              query_first_id(c,
                             "SELECT c.id FROM cells c WHERE c.parent_id = ?1 AND "
                             "c.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM cells other "
                             "WHERE other.previous_sibling_id = c.id AND other.parent_id = "
                             "c.parent_id AND other.deleted_at IS NULL) ORDER BY c.rowid DESC "
                             "LIMIT 1",
                             id_text(*parent_id));
          ULV_TRY(last);
          // Stays absent when the parent has no live child, which makes the new cell the first
          // one.
          previous = *last;
        }
        if (previous) {
          affected.push_back(*previous);
          // Has to run before the insert, after which the new row would match this query too.
          // Placing N after A in the chain A, B under P finds B, so the affected ids are P, A, B.
          // IS instead of = lets a NULL parent match, which covers root cells.
          auto follower = query_first_id(c,
                                         "SELECT id FROM cells WHERE (parent_id IS ?1) AND "
                                         "previous_sibling_id = ?2 AND deleted_at IS NULL",
                                         id_text(parent_id), id_text(*previous));
          ULV_TRY(follower);
          if (*follower) affected.push_back(**follower);
        }

        ULV_TRY(c.execute(
            "INSERT INTO cells (id, type, content, tags, parent_id, previous_sibling_id, creator, "
            "created_at, updated_at) VALUES (?1, 'markdown', ?2, '[]', ?3, ?4, ?5, ?6, ?7)",
            id_text(id), content, id_text(parent_id), id_text(previous), creator, now_str,
            now_str));
        if (previous) {
          // Closes the chain behind the new cell: N already names A, and B is switched here from A
          // to N. The new row matches the same condition, so without the id != ?4 test it would
          // become its own previous sibling. The follower's updated_at is left alone.
          ULV_TRY(
              c.execute("UPDATE cells SET previous_sibling_id = ?1 WHERE (parent_id IS ?2) AND "
                        "previous_sibling_id = ?3 AND id != ?4 AND deleted_at IS NULL",
                        id_text(id), id_text(parent_id), id_text(*previous), id_text(id)));
        }

        // Built from the values just written, which saves reading the row back; previous is the
        // resolved sibling, not the argument.
        types::CellRecord cell;
        cell.id = id;
        cell.type = types::CellType::markdown();
        cell.content = content;
        cell.parent_id = parent_id;
        cell.previous_sibling_id = previous;
        cell.creator = creator;
        // The times as stored, so the record matches what a later read returns.
        cell.created_at = parse_db_timestamp(now_str);
        cell.updated_at = cell.created_at;
        return CreatedCell{std::move(cell), std::move(affected)};
      });
}

Result<std::int64_t> set_previous_sibling(db::Connection& conn,
                                          const std::optional<std::string>& previous_sibling_id,
                                          const std::string& id) {
  // Writes this one link and checks nothing else: keeping the neighbours' links in step is up to
  // the caller. An absent previous id is stored as NULL, the mark of a first sibling.
  return conn.execute(
      "UPDATE cells SET previous_sibling_id = ?1 WHERE id = ?2 AND deleted_at IS NULL",
      previous_sibling_id, id);
}

Result<std::vector<Uuid>> cleanup_dangling_dependencies(db::Connection& conn,
                                                        const std::vector<Uuid>& deleted_ids) {
  if (deleted_ids.empty()) return std::vector<Uuid>();
  std::unordered_set<Uuid> deleted(deleted_ids.begin(), deleted_ids.end());

  // Collected whole before anything is rewritten.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    // The LIKE is only a coarse filter that spares parsing most properties; it also matches the
    // word inside other values, so the parsed list decides below. Rows with NULL properties never
    // match. The enclosing block ends the statement before the writes begin.
    auto stmt = conn.prepare(
        "SELECT id, properties FROM cells WHERE deleted_at IS NULL AND properties LIKE "
        "'%depends_on%'");
    ULV_TRY(stmt);
    for (;;) {
      auto more = stmt->step();
      ULV_TRY(more);
      if (!*more) break;
      auto id = stmt->text(0);
      ULV_TRY(id);
      auto props = stmt->text(1);
      ULV_TRY(props);
      rows.emplace_back(std::move(*id), std::move(*props));
    }
  }

  std::string now = now_text();
  return db::in_write_savepoint(
      conn, "cleanup_dependencies", [&](db::Connection& c) -> Result<std::vector<Uuid>> {
        std::vector<Uuid> rewritten;
        for (const auto& [id, text] : rows) {
          auto props = types::Properties::from_db_json(text);
          // Properties that do not parse are skipped rather than failing the cleanup for the other
          // cells.
          if (!props.ok() || !props->depends_on || props->depends_on->empty()) continue;
          auto& deps = *props->depends_on;
          // remove_if keeps the order of the rest: a, b, c with b deleted becomes a, c.
          auto kept_end = std::remove_if(deps.begin(), deps.end(),
                                         [&](const Uuid& dep) { return deleted.contains(dep); });
          // No deleted id in the list, so the row is not written and its updated_at does not move.
          if (kept_end == deps.end()) continue;
          deps.erase(kept_end, deps.end());
          // A list that runs empty is dropped as a whole, so the cell is stored as having no
          // dependencies.
          if (deps.empty()) props->depends_on.reset();
          ULV_TRY(
              c.execute("UPDATE cells SET properties = ?1, updated_at = ?2 WHERE id = ?3 AND "
                        "deleted_at IS NULL",
                        props->to_db_json(), now, id));
          if (auto parsed = Uuid::parse(id)) rewritten.push_back(*parsed);
        }
        return rewritten;
      });
}

}  // namespace ulv_server::queries
