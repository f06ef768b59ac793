/*
 * Moves a cell to a new parent and a new place in that parent's chain of siblings, where each cell
 * stores the id of the one before it. move_cell wraps move_cell_inner in a transaction; the inner
 * function reads the old place, checks the destination and searches for cycles before its first
 * write. It then closes the gap at the old place, finds the cell that will follow at the new one,
 * and links the moved cell in between. The ids it returns cover the moved cell and the parents and
 * siblings around both places.
 */
#include "server/src/queries/cells_move.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/log.hpp"

namespace ulv_server::queries {
namespace {

std::string debug_form(const std::optional<Uuid>& id) {
  return id ? fmt::format("Some({})", id_text(*id)) : std::string("None");
}

// Keeps the position of the first mention; the linear scan suits the handful of ids a move
// collects.
void push_unique(std::vector<Uuid>& list, const Uuid& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// A move must name a consistent place: a live parent (or the root level), and a previous
// sibling that is a live child of that parent other than the moved cell.
Result<void> check_destination(db::Connection& conn, const Uuid& id,
                               const std::optional<Uuid>& parent,
                               const std::optional<Uuid>& previous) {
  // No parent means the root level, which has no row to look up.
  if (parent) {
    auto live = query_count(conn, "SELECT COUNT(*) FROM cells WHERE id = ?1 AND deleted_at IS NULL",
                            id_text(*parent));
    ULV_TRY(live);
    if (*live == 0)
      return fail(ErrorKind::not_found, "Cannot move cell {}: parent {} not found", id_text(id),
                  id_text(*parent));
  }
  if (previous) {
    if (*previous == id) {
      return fail(ErrorKind::invalid, "Cannot move cell {} after itself", id_text(id));
    }
    // IS also matches NULL with NULL, so the same query works at the root level; with = it would
    // count no siblings there.
    auto sibling = query_count(
        conn,
        "SELECT COUNT(*) FROM cells WHERE id = ?1 AND (parent_id IS ?2) AND deleted_at IS NULL",
        id_text(*previous), id_text(parent));
    ULV_TRY(sibling);
    if (*sibling == 0) {
      return fail(ErrorKind::invalid,
                  "Cannot move cell {}: previous sibling {} is not a child of {}", id_text(id),
                  id_text(*previous), parent ? id_text(*parent) : std::string("the root level"));
    }
  }
  return {};
}

}  // namespace

// Searches upward from the new parent, breadth first, and fails if it meets the moved cell.
// Besides parent links it follows embeds both ways, from a live embed to its target and from a
// cell to the live embeds that point at it. If A holds P and A is to move under P, the queue
// yields P, then A, and the move is refused; naming the cell as its own parent fails on the first
// round.
Result<void> detect_move_cycle(db::Connection& conn, const Uuid& id, const Uuid& new_parent_id) {
  std::deque<Uuid> queue{new_parent_id};
  std::unordered_set<Uuid> visited;
  while (!queue.empty()) {
    Uuid current = queue.front();
    queue.pop_front();
    if (current == id) {
      return fail(ErrorKind::conflict, "Cannot move cell {} under {} — would create a cycle",
                  id_text(id), id_text(new_parent_id));
    }
    // Parent and embed links can lead back to a cell already seen, for instance from an embed to
    // its target and back again; without this check the loop would not end.
    if (!visited.insert(current).second) continue;

    // Deleted ancestors are walked through: restoring one brings its parent link back.
    auto stmt =
        conn.prepare("SELECT parent_id, type, ref_id, deleted_at IS NULL FROM cells WHERE id = ?1");
    ULV_TRY(stmt);
    ULV_TRY(stmt->bind_all(id_text(current)));
    auto row = stmt->step();
    ULV_TRY(row);
    // An id without a row has no links to follow, so only this branch of the search ends.
    if (!*row) continue;
    if (auto parent = optional_id_column(*stmt, 0)) queue.push_back(*parent);
    auto type = stmt->optional_text(1);
    ULV_TRY(type);
    auto live = stmt->int64(3);
    ULV_TRY(live);
    if (*live && *type && **type == "embed") {
      if (auto target = optional_id_column(*stmt, 2)) queue.push_back(*target);
    }

    // The embeds that show this cell put it, and so everything above them, in their subtree.
    auto embeds = query_ids(
        conn, "SELECT id FROM cells WHERE type = 'embed' AND ref_id = ?1 AND deleted_at IS NULL",
        id_text(current));
    ULV_TRY(embeds);
    queue.insert(queue.end(), embeds->begin(), embeds->end());
  }
  return {};
}

// An empty new_previous asks for the first place under new_parent, and an empty new_parent for the
// root level. This form opens no transaction although it writes up to three rows, so the caller
// should hold one to keep the chain whole when a later statement fails.
Result<std::vector<Uuid>> move_cell_inner(db::Connection& conn, const Uuid& id,
                                          const std::optional<Uuid>& new_parent,
                                          const std::optional<Uuid>& new_previous) {
  std::vector<Uuid> affected{id};

  auto place = conn.prepare(
      "SELECT parent_id, previous_sibling_id FROM cells WHERE id = ?1 AND deleted_at IS NULL");
  ULV_TRY(place);
  ULV_TRY(place->bind_all(id_text(id)));
  auto found = place->step();
  ULV_TRY(found);
  // A deleted cell counts as absent here, because the query reads live rows only.
  if (!*found) return db::no_rows_error();
  std::optional<Uuid> old_parent = optional_id_column(*place, 0);
  std::optional<Uuid> old_previous = optional_id_column(*place, 1);
  if (old_parent) affected.push_back(*old_parent);
  if (old_previous) affected.push_back(*old_previous);

  // Returns before the destination checks and without a write, but still reports the cell with its
  // present parent and previous sibling.
  if (old_parent == new_parent && old_previous == new_previous) {
    logger(kQueriesTarget)
        ->debug("Cell {} already at requested position, skipping move", id_text(id));
    return affected;
  }

  // Both checks come before the first update, so a refused move has changed no row.
  ULV_TRY(check_destination(conn, id, new_parent, new_previous));
  if (new_parent) ULV_TRY(detect_move_cycle(conn, id, *new_parent));

  // Unlink: the old next sibling takes over the old previous sibling.
  auto old_next = query_first_id(conn,
                                 "SELECT id FROM cells WHERE previous_sibling_id = ?1 AND "
                                 "parent_id IS ?2 AND deleted_at IS NULL",
                                 id_text(id), id_text(old_parent));
  ULV_TRY(old_next);
  if (*old_next) {
    affected.push_back(**old_next);
    ULV_TRY(conn.execute(
        "UPDATE cells SET previous_sibling_id = ?1 WHERE id = ?2 AND deleted_at IS NULL",
        id_text(old_previous), id_text(**old_next)));
  }

  // Looked up after the unlink, so a move inside one parent works on the remaining chain.
  Result<std::optional<Uuid>> new_next = std::optional<Uuid>();
  // In a chain A, B, C, D, moving B after C has by now made C follow A. The search for the cell
  // after C finds D, the last update makes D follow B, and the result is A, C, B, D.
  if (new_previous) {
    new_next = query_first_id(conn,
                              "SELECT id FROM cells WHERE previous_sibling_id = ?1 AND "
                              "parent_id IS ?2 AND id != ?3 AND deleted_at IS NULL",
                              id_text(*new_previous), id_text(new_parent), id_text(id));
    ULV_TRY(new_next);
    affected.push_back(*new_previous);
  } else {
    // With no previous sibling named, the cell goes to the front, so the one that follows it is
    // the present first child, which has a NULL link. An empty parent has none, and new_next stays
    // empty.
    new_next = query_first_id(conn,
                              "SELECT id FROM cells WHERE previous_sibling_id IS NULL AND "
                              "parent_id IS ?1 AND id != ?2 AND deleted_at IS NULL",
                              id_text(new_parent), id_text(id));
    ULV_TRY(new_next);
  }
  if (new_parent) push_unique(affected, *new_parent);
  if (*new_next) push_unique(affected, **new_next);

  // Children of the moved cell need no update: they name it by parent_id, so its whole subtree
  // comes along.
  ULV_TRY(
      conn.execute("UPDATE cells SET parent_id = ?1, previous_sibling_id = ?2 WHERE id = ?3 AND "
                   "deleted_at IS NULL",
                   id_text(new_parent), id_text(new_previous), id_text(id)));
  if (*new_next) {
    ULV_TRY(conn.execute(
        "UPDATE cells SET previous_sibling_id = ?1 WHERE id = ?2 AND deleted_at IS NULL",
        id_text(id), id_text(**new_next)));
  }

  logger(kQueriesTarget)
      ->info("🚚 Moved cell {} to parent={}, prev_sibling={}, affected {} cells", id_text(id),
             debug_form(new_parent), debug_form(new_previous), affected.size());
  return affected;
}

// Immediate mode takes the write lock at the start, so no other writer can change the tree between
// the checks and the updates that rely on them.
Result<std::vector<Uuid>> move_cell(db::Connection& conn, const Uuid& id,
                                    const std::optional<Uuid>& new_parent_id,
                                    const std::optional<Uuid>& new_previous_sibling_id) {
  return db::in_transaction(conn, db::TransactionMode::Immediate, [&](db::Connection& c) {
    return move_cell_inner(c, id, new_parent_id, new_previous_sibling_id);
  });
}

}  // namespace ulv_server::queries
