#include "server/src/queries/pages.hpp"

#include <unordered_set>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/common.hpp"

namespace ulv_server::queries {
namespace {

// Listing rows hold: id, title or name, folder or parent, previous sibling, created_at,
// updated_at, deleted_at.
template <typename Record>
Result<Record> read_listing_row(const db::Statement& row) {
  auto id_text_value = row.text(0);
  ULV_TRY(id_text_value);
  auto id = base::parse_uuid(*id_text_value);
  if (!id.ok()) return fail("Conversion error from type Text at index: 0, {}", id.error());
  auto label = row.text(1);
  ULV_TRY(label);

  Record record;
  record.id = *id;
  for (int column : {4, 5}) {
    auto text = row.text(column);
    ULV_TRY(text);
    auto time = base::parse_rfc3339(*text);
    if (!time) {
      return fail("Conversion error from type Text at index: {}, invalid RFC 3339 time '{}'",
                  column, *text);
    }
    (column == 4 ? record.created_at : record.updated_at) = *time;
  }
  record.previous_sibling_id = optional_id_column(row, 3);
  auto deleted = row.optional_text(6);
  if (deleted.ok() && *deleted) record.deleted_at = base::parse_rfc3339(**deleted);
  if constexpr (std::is_same_v<Record, types::PageRecord>) {
    record.title = std::move(*label);
    record.folder_id = optional_id_column(row, 2);
  } else {
    record.name = std::move(*label);
    record.parent_id = optional_id_column(row, 2);
  }
  return record;
}

template <typename Record>
Result<std::vector<Record>> list(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  ULV_TRY(stmt);
  std::vector<Record> records;
  for (;;) {
    auto row = stmt->step();
    ULV_TRY(row);
    if (!*row) break;
    auto record = read_listing_row<Record>(*stmt);
    ULV_TRY(record);
    records.push_back(std::move(record).value());
  }
  return records;
}

Result<void> run(Result<std::int64_t> changed) {
  ULV_TRY(changed);
  return {};
}

}  // namespace

Result<Uuid> create_page(db::Connection& conn, const std::string& title,
                         const std::optional<Uuid>& folder_id) {
  Uuid id = Uuid::generate_v4();
  std::string now = now_text();
  ULV_TRY(conn.execute(
      "INSERT INTO pages (id, title, folder_id, previous_sibling_id, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, NULL, ?4, ?5)",
      id_text(id), title, id_text(folder_id), now, now));
  return id;
}

Result<Uuid> create_folder(db::Connection& conn, const std::string& name,
                           const std::optional<Uuid>& parent_id) {
  Uuid id = Uuid::generate_v4();
  std::string now = now_text();
  ULV_TRY(conn.execute(
      "INSERT INTO folders (id, name, parent_id, previous_sibling_id, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, NULL, ?4, ?5)",
      id_text(id), name, id_text(parent_id), now, now));
  return id;
}

Result<void> rename_page(db::Connection& conn, const Uuid& id, const std::string& title) {
  return run(conn.execute("UPDATE pages SET title = ?1, updated_at = ?2 WHERE id = ?3", title,
                          now_text(), id_text(id)));
}

Result<void> rename_folder(db::Connection& conn, const Uuid& id, const std::string& name) {
  return run(conn.execute("UPDATE folders SET name = ?1, updated_at = ?2 WHERE id = ?3", name,
                          now_text(), id_text(id)));
}

Result<void> move_page(db::Connection& conn, const Uuid& id, const std::optional<Uuid>& folder_id) {
  return run(conn.execute("UPDATE pages SET folder_id = ?1, updated_at = ?2 WHERE id = ?3",
                          id_text(folder_id), now_text(), id_text(id)));
}

Result<void> move_folder(db::Connection& conn, const Uuid& id,
                         const std::optional<Uuid>& parent_id) {
  // The check and the write are one step, so no other write can slip in between.
  return db::in_write_savepoint(conn, "move_folder", [&](db::Connection& c) -> Result<void> {
    // Walk up from the new parent; meeting the folder itself means the move would close a loop.
    std::unordered_set<Uuid> visited;
    std::optional<Uuid> current = parent_id;
    while (current) {
      if (*current == id) {
        return fail(ErrorKind::conflict, "Cannot move folder {} under {} — would create a cycle",
                    id_text(id), id_text(*parent_id));
      }
      if (!visited.insert(*current).second) break;
      auto next =
          query_first_id(c, "SELECT parent_id FROM folders WHERE id = ?1", id_text(*current));
      ULV_TRY(next);
      current = *next;
    }
    return run(c.execute("UPDATE folders SET parent_id = ?1, updated_at = ?2 WHERE id = ?3",
                         id_text(parent_id), now_text(), id_text(id)));
  });
}

Result<void> delete_page(db::Connection& conn, const Uuid& id) {
  return run(conn.execute(
      "UPDATE pages SET deleted_at = ?1, updated_at = ?1 WHERE id = ?2 AND deleted_at IS NULL",
      now_text(), id_text(id)));
}

Result<void> delete_folder(db::Connection& conn, const Uuid& id) {
  return db::in_write_savepoint(
      conn, "delete_folder", [&](db::Connection& c) -> Result<void> {
        std::string now = now_text();
        // The folder first, then its live descendants depth first; the visited set guards against
        // a loop already stored.
        std::vector<std::string> folders;
        std::vector<Uuid> stack{id};
        std::unordered_set<Uuid> visited;
        while (!stack.empty()) {
          Uuid current = stack.back();
          stack.pop_back();
          if (!visited.insert(current).second) continue;
          folders.push_back(id_text(current));
          auto children =
              query_ids(c, "SELECT id FROM folders WHERE parent_id = ?1 AND deleted_at IS NULL",
                        id_text(current));
          ULV_TRY(children);
          stack.insert(stack.end(), children->begin(), children->end());
        }
        for (const auto& folder : folders) {
          ULV_TRY(c.execute("UPDATE folders SET deleted_at = ?1, updated_at = ?1 WHERE id = ?2",
                            now, folder));
        }
        // One statement per chunk, with bound identifiers only; chunks keep it under SQLite's
        // parameter limit.
        constexpr std::size_t kChunk = 500;
        for (std::size_t start = 0; start < folders.size(); start += kChunk) {
          std::size_t end = std::min(folders.size(), start + kChunk);
          std::string sql =
              "UPDATE pages SET deleted_at = ?1, updated_at = ?1 WHERE folder_id IN (";
          for (std::size_t i = start; i < end; ++i) sql += i == start ? "?" : ", ?";
          sql += ") AND deleted_at IS NULL";
          auto stmt = c.prepare(sql);
          ULV_TRY(stmt);
          ULV_TRY(stmt->bind(1, now));
          for (std::size_t i = start; i < end; ++i) {
            ULV_TRY(stmt->bind(static_cast<int>(i - start + 2), folders[i]));
          }
          ULV_TRY(stmt->run());
        }
        return {};
      });
}

Result<std::vector<types::PageRecord>> get_all_pages(db::Connection& conn) {
  return list<types::PageRecord>(
      conn,
      "SELECT id, title, folder_id, previous_sibling_id, created_at, updated_at, deleted_at FROM "
      "pages WHERE deleted_at IS NULL ORDER BY created_at ASC");
}

Result<std::vector<types::FolderRecord>> get_all_folders(db::Connection& conn) {
  return list<types::FolderRecord>(
      conn,
      "SELECT id, name, parent_id, previous_sibling_id, created_at, updated_at, deleted_at FROM "
      "folders WHERE deleted_at IS NULL ORDER BY created_at ASC");
}

Result<std::optional<std::string>> get_page_title(db::Connection& conn, const Uuid& id) {
  auto stmt = conn.prepare("SELECT title FROM pages WHERE id = ?1 AND deleted_at IS NULL");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(id_text(id)));
  auto row = stmt->step();
  ULV_TRY(row);
  if (!*row) return std::optional<std::string>();
  auto title = stmt->text(0);
  ULV_TRY(title);
  return std::optional<std::string>(std::move(*title));
}

}  // namespace ulv_server::queries
