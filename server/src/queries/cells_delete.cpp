#include "server/src/queries/cells_delete.hpp"

#include <unordered_map>
#include <unordered_set>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/log.hpp"

namespace ulv_server::queries {
namespace {

// Depth-first, pre-order listing of `root` and the cells the child query reaches from it; among
// siblings the one the query returns last comes first. A visited set keeps a parent loop in
// the stored data from running forever.
Result<std::vector<Uuid>> walk_subtree(db::Connection& conn, const Uuid& root,
                                       std::string_view child_query) {
  std::vector<Uuid> stack{root};
  std::unordered_set<Uuid> visited;
  std::vector<Uuid> out;
  while (!stack.empty()) {
    Uuid current = stack.back();
    stack.pop_back();
    if (!visited.insert(current).second) continue;
    out.push_back(current);
    auto children = query_ids(conn, child_query, id_text(current));
    ULV_TRY(children);
    for (const auto& child : *children) {
      if (!visited.contains(child)) stack.push_back(child);
    }
  }
  return out;
}

// Rewrites the previous-sibling links of a parent's live children to the order that readers
// show, so that a chain broken by cells coming back (their old neighbours gone) is one path
// again. A clean chain is left as it is.
Result<void> repair_chain(db::Connection& conn, const Uuid& parent) {
  auto order = find_children(conn, parent);
  ULV_TRY(order);
  if (order->empty()) return {};
  auto stmt = conn.prepare(
      "SELECT id, previous_sibling_id FROM cells WHERE parent_id = ?1 AND deleted_at IS NULL");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(id_text(parent)));
  std::unordered_map<Uuid, std::optional<std::string>> stored;
  for (;;) {
    auto row = stmt->step();
    ULV_TRY(row);
    if (!*row) break;
    auto id = optional_id_column(*stmt, 0);
    auto previous = stmt->optional_text(1);
    ULV_TRY(previous);
    if (id) stored[*id] = std::move(*previous);
  }
  std::optional<std::string> expected;
  for (const auto& id : *order) {
    if (stored[id] != expected) {
      ULV_TRY(conn.execute("UPDATE cells SET previous_sibling_id = ?1 WHERE id = ?2", expected,
                           id_text(id)));
    }
    expected = id_text(id);
  }
  return {};
}

// A page showing `id` as a root shows `children` in its place instead, in their order; a child
// that is a root of a page already stays where it is.
Result<void> take_page_root_place(db::Connection& conn, const Uuid& id,
                                  const std::vector<Uuid>& children) {
  auto stmt =
      conn.prepare("SELECT page_id, previous_sibling_id FROM page_roots WHERE root_cell_id = ?1");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(id_text(id)));
  auto row = stmt->step();
  ULV_TRY(row);
  if (!*row) return {};
  auto page = stmt->optional_text(0);
  ULV_TRY(page);
  auto previous = stmt->optional_text(1);
  ULV_TRY(previous);
  stmt = db::Statement();  // finished with the read before writing
  ULV_TRY(conn.execute("DELETE FROM page_roots WHERE root_cell_id = ?1", id_text(id)));
  std::optional<std::string> before = *previous;
  for (const auto& child : children) {
    auto rooted = query_count(conn, "SELECT COUNT(*) FROM page_roots WHERE root_cell_id = ?1",
                              id_text(child));
    ULV_TRY(rooted);
    if (*rooted > 0) continue;
    ULV_TRY(conn.execute(
        "INSERT INTO page_roots (page_id, root_cell_id, previous_sibling_id) VALUES (?1, ?2, ?3)",
        *page, id_text(child), before));
    before = id_text(child);
  }
  ULV_TRY(conn.execute(
      "UPDATE page_roots SET previous_sibling_id = ?1 WHERE page_id = ?2 AND previous_sibling_id = "
      "?3",
      before, *page, id_text(id)));
  return {};
}

}  // namespace

Result<bool> delete_cell(db::Connection& conn, const Uuid& id) {
  std::string now = now_text();
  return db::in_write_savepoint(conn, "delete_cell", [&](db::Connection& c) -> Result<bool> {
    auto deleted = c.execute(
        "UPDATE cells SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL", id_text(id), now);
    ULV_TRY(deleted);
    ULV_TRY(cleanup_dangling_dependencies(c, {id}));
    return *deleted > 0;
  });
}

Result<std::vector<Uuid>> delete_cell_recursive_inner(db::Connection& conn, const Uuid& id) {
  auto subtree =
      walk_subtree(conn, id, "SELECT id FROM cells WHERE parent_id = ?1 AND deleted_at IS NULL");
  ULV_TRY(subtree);
  auto found = read_neighbours(conn, id);
  ULV_TRY(found);
  const Neighbours around = found->value_or(Neighbours{});

  std::vector<Uuid> affected = *subtree;
  if (around.parent) affected.push_back(*around.parent);
  if (around.next) {
    ULV_TRY(conn.execute("UPDATE cells SET previous_sibling_id = ?1 WHERE id = ?2",
                         id_text(around.previous), id_text(*around.next)));
  }
  std::string now = now_text();
  for (const auto& cell : *subtree) {
    ULV_TRY(conn.execute("UPDATE cells SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL",
                         id_text(cell), now));
  }
  auto cleaned = cleanup_dangling_dependencies(conn, *subtree);
  ULV_TRY(cleaned);
  affected.insert(affected.end(), cleaned->begin(), cleaned->end());

  logger(kQueriesTarget)
      ->info("🗑️  Recursively deleted cell {} and {} descendants", id_text(id),
             subtree->size() - 1);
  return affected;
}

Result<std::vector<Uuid>> delete_cell_recursive(db::Connection& conn, const Uuid& id) {
  return db::in_transaction(conn, db::TransactionMode::Deferred,
                            [&](db::Connection& c) { return delete_cell_recursive_inner(c, id); });
}

Result<std::vector<Uuid>> delete_cell_and_update_siblings(db::Connection& conn, const Uuid& id) {
  return db::in_write_savepoint(
      conn, "delete_cell_and_update_siblings", [&](db::Connection& c) -> Result<std::vector<Uuid>> {
        std::vector<Uuid> affected{id};
        auto found = read_neighbours(c, id);
        ULV_TRY(found);
        const Neighbours around = found->value_or(Neighbours{});
        if (around.parent) affected.push_back(*around.parent);
        if (around.previous) affected.push_back(*around.previous);
        if (around.next) affected.push_back(*around.next);

        auto children = find_children(c, id);
        ULV_TRY(children);
        affected.insert(affected.end(), children->begin(), children->end());
        // The children take the cell's place in its parent, in their order, with their own
        // subtrees; the cell's next sibling follows the last of them.
        std::optional<Uuid> before = around.previous;
        for (const auto& child : *children) {
          ULV_TRY(
              c.execute("UPDATE cells SET parent_id = ?1, previous_sibling_id = ?2 WHERE id = ?3",
                        id_text(around.parent), id_text(before), id_text(child)));
          before = child;
        }
        ULV_TRY(c.execute("UPDATE cells SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL",
                          id_text(id), now_text()));
        if (around.next) {
          ULV_TRY(c.execute("UPDATE cells SET previous_sibling_id = ?1 WHERE id = ?2",
                            id_text(before), id_text(*around.next)));
        }
        ULV_TRY(take_page_root_place(c, id, *children));
        auto cleaned = cleanup_dangling_dependencies(c, {id});
        ULV_TRY(cleaned);
        affected.insert(affected.end(), cleaned->begin(), cleaned->end());

        logger(kQueriesTarget)
            ->info("🗑️  Deleted cell {}, affected {} cells", id_text(id), affected.size());
        return affected;
      });
}

Result<RestoreResult> restore_cell_recursive_inner(db::Connection& conn, const Uuid& id) {
  auto exists = query_count(conn, "SELECT COUNT(*) FROM cells WHERE id = ?1", id_text(id));
  ULV_TRY(exists);
  if (*exists == 0) return fail(ErrorKind::not_found, "Cell {} not found", id_text(id));
  auto deleted = query_count(
      conn, "SELECT COUNT(*) FROM cells WHERE id = ?1 AND deleted_at IS NOT NULL", id_text(id));
  ULV_TRY(deleted);
  if (*deleted == 0) return fail(ErrorKind::conflict, "Cell {} is not deleted", id_text(id));

  auto place = conn.prepare("SELECT parent_id, previous_sibling_id FROM cells WHERE id = ?1");
  ULV_TRY(place);
  ULV_TRY(place->bind_all(id_text(id)));
  auto found = place->step();
  ULV_TRY(found);
  if (!*found) return db::no_rows_error();
  std::optional<Uuid> parent = optional_id_column(*place, 0);
  auto previous = place->optional_text(1);
  ULV_TRY(previous);
  if (parent) {
    // The parent may have moved below the cell while it was deleted.
    auto loops = ancestry_reaches(conn, *parent, id);
    ULV_TRY(loops);
    if (*loops) {
      return fail(ErrorKind::conflict,
                  "Cannot restore cell {}: its parent {} now lies inside it — would create a cycle",
                  id_text(id), id_text(*parent));
    }
  }

  auto restored = walk_subtree(
      conn, id, "SELECT id FROM cells WHERE parent_id = ?1 AND deleted_at IS NOT NULL");
  ULV_TRY(restored);
  for (const auto& cell : *restored) {
    ULV_TRY(conn.execute("UPDATE cells SET deleted_at = NULL WHERE id = ?1", id_text(cell)));
  }

  if (parent) {
    // The cell that now holds the old place follows the restored cell again.
    auto holder =
        query_first_id(conn,
                       "SELECT id FROM cells WHERE parent_id = ?1 AND previous_sibling_id "
                       "IS ?2 AND id != ?3 AND deleted_at IS NULL",
                       id_text(*parent), *previous, id_text(id));
    ULV_TRY(holder);
    if (*holder) {
      ULV_TRY(conn.execute("UPDATE cells SET previous_sibling_id = ?1 WHERE id = ?2", id_text(id),
                           id_text(**holder)));
    }
    // When the old previous sibling has gone meanwhile, the cell joins at the end.
    ULV_TRY(repair_chain(conn, *parent));
  }
  // Descendants deleted at different times may come back with links to cells that moved on.
  for (const auto& cell : *restored) ULV_TRY(repair_chain(conn, cell));

  logger(kQueriesTarget)
      ->info("♻️  Restored cell {} and {} descendants", id_text(id), restored->size() - 1);
  return RestoreResult{std::move(restored).value(), parent};
}

Result<RestoreResult> restore_cell_recursive(db::Connection& conn, const Uuid& id) {
  return db::in_transaction(conn, db::TransactionMode::Deferred,
                            [&](db::Connection& c) { return restore_cell_recursive_inner(c, id); });
}

}  // namespace ulv_server::queries
