#include "server/src/queries/page_roots.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/row_ids.hpp"
#include "base/time.hpp"

#include <nlohmann/json.hpp>

namespace ulv_server::queries {

namespace {

// The cells of pages: each root (whether live or not) and its live descendants, with whether
// the cell is unread; of one page (`?1`) or of every page. Each root's tree is walked without
// a de-duplicating UNION, which cost as much as the walk itself. A cell has one parent, so a
// walk down from a root meets a cell twice only through a parent loop that runs back to that
// root, and the walk stops there. A root that lies under another root of the same page is
// walked twice: readers that count take each cell once.
// The walk down from the cells `start` selects (page_id, root_id, id, unread).
std::string page_cells_walk(const std::string& start) {
  return "WITH RECURSIVE page_cells(page_id, root_id, id, unread) AS (" + start +
         " UNION ALL"
         " SELECT pc.page_id, pc.root_id, c.id, (c.read_at IS NULL OR c.read_at < c.updated_at)"
         " FROM page_cells pc JOIN cells c ON c.parent_id = pc.id"
         " WHERE c.deleted_at IS NULL AND c.id <> pc.root_id) ";
}

std::string page_cells_cte(bool one_page) {
  return page_cells_walk(
      std::string(
          " SELECT pr.page_id, pr.root_cell_id, pr.root_cell_id,"
          "  COALESCE(c.deleted_at IS NULL AND (c.read_at IS NULL OR c.read_at < c.updated_at),"
          "   0)"
          " FROM page_roots pr LEFT JOIN cells c ON c.id = pr.root_cell_id") +
      (one_page ? " WHERE pr.page_id = ?1" : ""));
}

struct RootRow {
  base::Uuid root;
  std::optional<base::Uuid> previous;
};

Result<std::vector<RootRow>> read_root_rows(db::Connection& conn, const base::Uuid& page_id) {
  auto stmt =
      conn.prepare("SELECT root_cell_id, previous_sibling_id FROM page_roots WHERE page_id = ?1");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind(1, page_id.to_string()));
  std::vector<RootRow> rows;
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto root = uuid_column(*stmt, 0);
    ULV_TRY(root);
    rows.push_back(RootRow{*root, optional_id_column(*stmt, 1)});
  }
  return rows;
}

std::vector<base::Uuid> order_roots(const std::vector<RootRow>& rows) {
  std::map<std::optional<base::Uuid>, base::Uuid> by_previous;
  for (const RootRow& row : rows) by_previous[row.previous] = row.root;
  std::vector<base::Uuid> order;
  std::set<base::Uuid> placed;
  std::optional<base::Uuid> current;
  for (auto it = by_previous.find(current); it != by_previous.end();
       it = by_previous.find(current)) {
    if (!placed.insert(it->second).second) break;
    order.push_back(it->second);
    current = it->second;
  }
  for (const RootRow& row : rows) {
    if (placed.insert(row.root).second) order.push_back(row.root);
  }
  return order;
}

Result<bool> set_root_link(db::Connection& conn, const base::Uuid& page_id,
                           const base::Uuid& root_id, const std::optional<base::Uuid>& previous) {
  std::optional<std::string> previous_text;
  if (previous) previous_text = previous->to_string();
  auto changed = conn.execute(
      "UPDATE page_roots SET previous_sibling_id = ?1 WHERE page_id = ?2 AND root_cell_id = ?3",
      previous_text, page_id.to_string(), root_id.to_string());
  ULV_TRY(changed);
  return *changed > 0;
}

Result<std::vector<base::Uuid>> collect_ids(db::Statement& stmt) {
  std::vector<base::Uuid> ids;
  while (true) {
    auto has_row = stmt.step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    if (auto id = optional_id_column(stmt, 0)) ids.push_back(*id);
  }
  return ids;
}

}  // namespace

Result<std::vector<base::Uuid>> get_page_roots(db::Connection& conn, const base::Uuid& page_id) {
  auto rows = read_root_rows(conn, page_id);
  ULV_TRY(rows);
  return order_roots(*rows);
}

Result<std::vector<PageTreeEntry>> get_page_tree(db::Connection& conn, const base::Uuid& page_id) {
  auto roots = get_page_roots(conn, page_id);
  ULV_TRY(roots);
  std::vector<PageTreeEntry> entries;
  entries.reserve(roots->size());
  for (const base::Uuid& root : *roots) {
    auto cells = get_cell_tree(conn, root);
    ULV_TRY(cells);
    entries.push_back(PageTreeEntry{root, std::move(*cells)});
  }
  return entries;
}

// Each multi-statement change below runs in a savepoint: on its own it is atomic, inside a
// caller's transaction it undoes only its own part when it fails.

Result<void> add_page_root(db::Connection& conn, const base::Uuid& page_id,
                           const base::Uuid& root_id) {
  return db::in_write_savepoint(conn, "add_page_root", [&](db::Connection& c) -> Result<void> {
    auto tail = c.prepare(
        "SELECT pr1.root_cell_id FROM page_roots pr1 WHERE pr1.page_id = ?1 AND NOT EXISTS ("
        " SELECT 1 FROM page_roots pr2 WHERE pr2.page_id = ?1"
        " AND pr2.previous_sibling_id = pr1.root_cell_id)");
    ULV_TRY(tail);
    ULV_TRY(tail->bind(1, page_id.to_string()));
    auto has_row = tail->step();
    ULV_TRY(has_row);
    std::optional<std::string> previous;
    if (*has_row) {
      auto text = tail->optional_text(0);
      ULV_TRY(text);
      previous = *text;
    }
    tail = db::Statement();  // finished with the read before writing
    ULV_TRY(c.execute(
        "INSERT INTO page_roots (page_id, root_cell_id, previous_sibling_id) VALUES (?1, ?2, ?3)",
        page_id.to_string(), root_id.to_string(), previous));
    return {};
  });
}

Result<bool> remove_page_root(db::Connection& conn, const base::Uuid& page_id,
                              const base::Uuid& root_id) {
  return db::in_write_savepoint(conn, "remove_page_root", [&](db::Connection& c) -> Result<bool> {
    auto stmt = c.prepare(
        "SELECT pr.previous_sibling_id,"
        " (SELECT nx.root_cell_id FROM page_roots nx WHERE nx.page_id = ?1"
        "  AND nx.previous_sibling_id = ?2 LIMIT 1)"
        " FROM page_roots pr WHERE pr.page_id = ?1 AND pr.root_cell_id = ?2");
    ULV_TRY(stmt);
    ULV_TRY(stmt->bind_all(page_id.to_string(), root_id.to_string()));
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) return false;
    std::optional<base::Uuid> previous = optional_id_column(*stmt, 0);
    std::optional<base::Uuid> successor = optional_id_column(*stmt, 1);
    stmt = db::Statement();  // finished with the read before writing

    if (successor) ULV_TRY(set_root_link(c, page_id, *successor, previous));
    auto deleted = c.execute("DELETE FROM page_roots WHERE page_id = ?1 AND root_cell_id = ?2",
                             page_id.to_string(), root_id.to_string());
    ULV_TRY(deleted);
    return *deleted > 0;
  });
}

Result<void> reorder_page_roots(db::Connection& conn, const base::Uuid& page_id,
                                const std::vector<base::Uuid>& root_ids) {
  return db::in_write_savepoint(conn, "reorder_page_roots", [&](db::Connection& c) -> Result<void> {
    auto old_order = get_page_roots(c, page_id);
    ULV_TRY(old_order);
    std::set<base::Uuid> placed;
    std::optional<base::Uuid> previous;
    for (const base::Uuid& root : root_ids) {
      if (placed.contains(root)) continue;  // a root listed twice keeps its first place
      auto changed = set_root_link(c, page_id, root, previous);
      ULV_TRY(changed);
      if (*changed) {
        previous = root;
        placed.insert(root);
      }
    }
    for (const base::Uuid& root : *old_order) {
      if (placed.contains(root)) continue;
      ULV_TRY(set_root_link(c, page_id, root, previous));
      previous = root;
    }
    return {};
  });
}

Result<std::vector<PageUnreadCount>> page_unread_counts(db::Connection& conn) {
  auto stmt = conn.prepare(page_cells_cte(false) + "SELECT page_id, id FROM page_cells WHERE unread");
  ULV_TRY(stmt);
  std::map<base::Uuid, std::unordered_set<base::Uuid>> unread_by_page;
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto page = optional_id_column(*stmt, 0);
    auto cell = optional_id_column(*stmt, 1);
    if (!page || !cell) continue;
    unread_by_page[*page].insert(*cell);
  }
  std::vector<PageUnreadCount> counts;
  counts.reserve(unread_by_page.size());
  for (const auto& [page, cells] : unread_by_page)
    counts.push_back(PageUnreadCount{page, static_cast<int64_t>(cells.size())});
  return counts;
}

Result<std::vector<base::Uuid>> page_unread_cells(db::Connection& conn, const base::Uuid& page_id) {
  auto stmt = conn.prepare(page_cells_cte(true) + "SELECT id FROM page_cells WHERE unread");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind(1, page_id.to_string()));
  auto ids = collect_ids(*stmt);
  ULV_TRY(ids);
  std::unordered_set<base::Uuid> seen;
  std::erase_if(*ids, [&](const base::Uuid& id) { return !seen.insert(id).second; });
  return ids;
}

Result<std::vector<PageRootUnread>> page_roots_unread(db::Connection& conn,
                                                      const base::Uuid& page_id) {
  auto stmt = conn.prepare(
      "SELECT pr.root_cell_id,"
      " COALESCE(c.deleted_at IS NULL AND (c.read_at IS NULL OR c.read_at < c.updated_at), 0)"
      " FROM page_roots pr LEFT JOIN cells c ON c.id = pr.root_cell_id WHERE pr.page_id = ?1");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind(1, page_id.to_string()));
  std::vector<PageRootUnread> roots;
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto root = optional_id_column(*stmt, 0);
    auto unread = stmt->int64(1);
    ULV_TRY(unread);
    if (root) roots.push_back(PageRootUnread{*root, *unread != 0});
  }
  return roots;
}

Result<std::vector<base::Uuid>> page_root_children(db::Connection& conn, const base::Uuid& root) {
  auto stmt = conn.prepare(
      "SELECT id FROM cells WHERE parent_id = ?1 AND deleted_at IS NULL AND id <> ?1");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind(1, root.to_string()));
  return collect_ids(*stmt);
}

Result<std::vector<base::Uuid>> unread_cells_below_root(db::Connection& conn,
                                                        const base::Uuid& root,
                                                        const std::vector<base::Uuid>& children) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& id : children) ids.push_back(id.to_string());
  auto stmt = conn.prepare(
      page_cells_walk(
          " SELECT NULL, ?1, c.id, (c.read_at IS NULL OR c.read_at < c.updated_at) FROM cells c"
          " WHERE c.id IN (SELECT value FROM json_each(?2)) AND c.parent_id = ?1"
          " AND c.deleted_at IS NULL AND c.id <> ?1") +
      "SELECT id FROM page_cells WHERE unread");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(root.to_string(), ids.dump()));
  return collect_ids(*stmt);
}

Result<int64_t> mark_page_read(db::Connection& conn, const base::Uuid& page_id) {
  const std::string now = base::to_rfc3339(base::Timestamp::now());
  return conn.execute(page_cells_cte(true) +
                          "UPDATE cells SET read_at = ?2 WHERE id IN (SELECT id FROM page_cells)"
                          " AND deleted_at IS NULL AND (read_at IS NULL OR read_at < ?2)",
                      page_id.to_string(), now);
}

}  // namespace ulv_server::queries
