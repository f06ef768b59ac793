// Structural changes: moves, swaps, detach, deletions and conversions. The server changes
// first; the cache then follows the server's answer.

#include <algorithm>

#include "src/backend/cell_manager.hpp"
#include "src/backend/log.hpp"
#include "src/backend/query_content.hpp"

namespace ulvane::backend {

namespace {

base::Error no_parent(const Uuid& id) {
  return base::fail(base::ErrorKind::invalid, "Cell {} has no parent", id.to_string());
}

std::optional<std::size_t> index_of(const std::vector<Uuid>& ids, const Uuid& id) {
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return std::nullopt;
  return static_cast<std::size_t>(it - ids.begin());
}

}  // namespace

std::string MovePosition::debug() const {
  static const char* names[] = {"Before", "After", "FirstChild", "LastChild"};
  return std::string(names[static_cast<int>(kind)]) + "(" + id.to_string() + ")";
}

// Moves re-link siblings on the server: the cached neighbours' links and child lists are only
// right once read again, and a stale link would be written back by the next whole-record save.
void CellManager::refetch_cached(const std::vector<Uuid>& ids) {
  UuidSet done;
  for (const auto& id : ids) {
    if (!done.insert(id).second || !known(id)) continue;
    refetch_cell(id);
  }
}

void CellManager::refresh_siblings(const Uuid& parent_id) {
  if (!api_client_) return;
  auto children = api_client_->find_children(parent_id);
  if (!children) {
    manager_log()->warn("Failed to read the children of {}: {}", parent_id.to_string(),
                        children.error());
    return;
  }
  if (auto parent = cached(parent_id); parent && !(*parent)->in_use()) {
    auto p = (*parent)->lock_mut();
    if (p->is_content() || p->is_ref()) (void)p->set_children(*children);
  }
  std::optional<Uuid> previous;
  for (std::size_t i = 0; i < children->size(); ++i) {
    const Uuid& id = (*children)[i];
    std::optional<Uuid> next;
    if (i + 1 < children->size()) next = (*children)[i + 1];
    if (auto node = known(id)) {
      bool stale = false;
      {
        auto cell = (*node)->lock();
        stale = cell->parent_id != parent_id || cell->previous_sibling_id != previous ||
                cell->next_sibling_id != next;
      }
      if (stale) refetch_cell(id);
    }
    previous = id;
  }
}

// The server's move takes the cell out of its chain (its old next sibling takes its old previous
// one), then links it in after the new previous sibling (the cell that stood there takes the
// moved one). The cache makes the same change to the nodes it holds, which the answer names
// among the affected cells, so a move costs no reads. When the answer is not the one the cached
// chains predict, the cache was behind and the cells named are read again instead.
void CellManager::follow_move(const Uuid& id, const Place& from, const Place& to,
                              const std::vector<Uuid>& affected) {
  auto own_list = [](const Cell& cell) { return cell.is_content() || cell.is_ref(); };
  auto children_of = [&](const std::optional<Uuid>& parent) -> std::optional<std::vector<Uuid>> {
    if (!parent) return std::nullopt;
    auto node = cached(*parent);
    if (!node || !own_list(*(*node)->lock())) return std::nullopt;
    return (*node)->lock()->get_children();
  };
  // The answer the server gives when it moved from the place the cache knows: the cell, its old
  // parent and previous sibling, then (for a real move) the old next sibling, the new previous
  // sibling, the new parent and the new next sibling, each once where the list says so. The
  // neighbours can only be predicted when both parents' lists are cached.
  std::vector<Uuid> predicted{id};
  if (from.parent) predicted.push_back(*from.parent);
  if (from.previous) predicted.push_back(*from.previous);
  bool complete = true;
  if (from.parent != to.parent || from.previous != to.previous) {
    auto old_list = children_of(from.parent);
    auto new_list = children_of(to.parent);
    if (old_list && new_list) {
      auto after = [](const std::vector<Uuid>& list, const std::optional<Uuid>& previous) {
        auto it = previous ? std::find(list.begin(), list.end(), *previous) : list.begin();
        if (previous && it != list.end()) ++it;
        return it == list.end() ? std::optional<Uuid>() : std::optional<Uuid>(*it);
      };
      auto old_next = after(*old_list, id);
      std::erase(*new_list, id);
      auto new_next = after(*new_list, to.previous);
      auto add_new = [&](const Uuid& other) {
        if (std::find(predicted.begin(), predicted.end(), other) == predicted.end())
          predicted.push_back(other);
      };
      if (old_next) predicted.push_back(*old_next);
      if (to.previous) predicted.push_back(*to.previous);
      add_new(*to.parent);
      if (new_next) add_new(*new_next);
    } else {
      complete = false;
    }
  }
  bool as_predicted = complete
                          ? affected == predicted
                          : affected.size() >= predicted.size() &&
                                std::equal(predicted.begin(), predicted.end(), affected.begin());
  if (!as_predicted) {
    // The cache was behind the server: read again what either side names.
    std::vector<Uuid> refresh = affected;
    refresh.insert(refresh.end(), predicted.begin(), predicted.end());
    if (to.parent) refresh.push_back(*to.parent);
    refetch_cached(refresh);
    return;
  }
  if (from.parent == to.parent && from.previous == to.previous) return;

  // The known nodes the server may have relinked.
  std::vector<std::pair<Uuid, CellHandle>> nodes;
  UuidSet seen{id};
  for (const auto& other : affected) {
    if (!seen.insert(other).second) continue;
    if (auto node = known(other)) nodes.emplace_back(other, *node);
  }
  auto matching = [&](const std::optional<Uuid>& parent, const std::optional<Uuid>& previous) {
    std::vector<CellHandle> found;
    for (const auto& [other, node] : nodes) {
      auto cell = node->lock();
      if (cell->parent_id == parent && cell->previous_sibling_id == previous) found.push_back(node);
    }
    return found;
  };
  std::vector<Uuid> unsure;
  auto relink = [&](const std::vector<CellHandle>& found, const std::optional<Uuid>& previous) {
    // Two candidates mean a chain the cache cannot follow; the server has the answer.
    if (found.size() == 1) {
      found[0]->lock_mut()->previous_sibling_id = previous;
    } else {
      for (const auto& node : found) unsure.push_back(node->lock()->id);
    }
  };
  std::optional<Uuid> old_next, new_next;
  auto old_followers = matching(from.parent, id);
  if (old_followers.size() == 1) old_next = old_followers[0]->lock()->id;
  relink(old_followers, from.previous);
  auto new_followers = matching(to.parent, to.previous);
  // At the root level without a previous sibling the server takes any root that has none.
  if (!to.parent && !to.previous) {
    for (const auto& node : new_followers) unsure.push_back(node->lock()->id);
  } else {
    if (new_followers.size() == 1) new_next = new_followers[0]->lock()->id;
    relink(new_followers, id);
  }

  if (auto node = known(id)) {
    auto cell = (*node)->lock_mut();
    cell->parent_id = to.parent;
    cell->previous_sibling_id = to.previous;
    cell->next_sibling_id = new_next;
  }
  if (from.previous) {
    if (auto node = known(*from.previous)) (*node)->lock_mut()->next_sibling_id = old_next;
  }
  if (to.previous) {
    if (auto node = known(*to.previous)) (*node)->lock_mut()->next_sibling_id = id;
  }
  // Child lists of their own only: an embed shows its target's, a query its results.
  if (from.parent) {
    if (auto parent = cached(*from.parent); parent && own_list(*(*parent)->lock())) {
      (*parent)->lock_mut()->remove_child(id);
    }
  }
  if (to.parent) {
    if (auto parent = cached(*to.parent); parent && own_list(*(*parent)->lock())) {
      auto p = (*parent)->lock_mut();
      auto children = p->get_children();
      std::optional<std::size_t> at = std::size_t{0};
      if (to.previous) {
        at = index_of(children, *to.previous);
        if (at) ++*at;
      }
      if (at) {
        (void)p->insert_child(*at, id);
      } else {
        unsure.push_back(*to.parent);
      }
    }
  }
  refetch_cached(unsure);
}

// The sibling `step` places away from the cell (-1: before it, +1: after it).
Result<Uuid> CellManager::neighbour_for_swap(const Uuid& id, int step) {
  auto node = get_cell(id);
  std::optional<Uuid> parent_id;
  if (node) parent_id = (*node)->lock()->parent_id;
  if (!parent_id) return no_parent(id);
  auto parent = get_cell(*parent_id);
  if (parent && (*parent)->lock()->is_query()) {
    return base::fail(
        base::ErrorKind::invalid,
        "Cannot move Query cell children - their order is determined by the SQL query");
  }
  auto siblings = parent ? (*parent)->lock()->get_children() : std::vector<Uuid>{};
  auto place = index_of(siblings, id);
  if (!place) {
    return base::fail(base::ErrorKind::not_found, "Cell {} not found in parent's children",
                      id.to_string());
  }
  if (step < 0 && *place == 0) {
    return base::fail(base::ErrorKind::invalid, "Cell {} is already at the top", id.to_string());
  }
  if (step > 0 && *place + 1 == siblings.size()) {
    return base::fail(base::ErrorKind::invalid, "Cell {} is already at the bottom", id.to_string());
  }
  return siblings[step < 0 ? *place - 1 : *place + 1];
}

Result<void> CellManager::move_cell_up(const Uuid& id) {
  auto other = neighbour_for_swap(id, -1);
  if (!other) return std::move(other).take_error();
  return swap_with_sibling(id, *other);
}

Result<void> CellManager::move_cell_down(const Uuid& id) {
  auto other = neighbour_for_swap(id, +1);
  if (!other) return std::move(other).take_error();
  return swap_with_sibling(id, *other);
}

Result<void> CellManager::swap_with_sibling(const Uuid& a, const Uuid& b) {
  auto parent_of = [&](const Uuid& id) -> Result<Uuid> {
    auto node = get_cell(id);
    if (!node) return no_parent(id);
    auto parent = (*node)->lock()->parent_id;
    if (!parent) return no_parent(id);
    return *parent;
  };
  auto parent_a = parent_of(a);
  if (!parent_a) return std::move(parent_a).take_error();
  auto parent_b = parent_of(b);
  if (!parent_b) return std::move(parent_b).take_error();
  if (*parent_a != *parent_b) {
    return base::fail(base::ErrorKind::invalid, "Cells {} and {} have different parents",
                      a.to_string(), b.to_string());
  }
  auto parent = get_cell(*parent_a);
  auto siblings = parent ? (*parent)->lock()->get_children() : std::vector<Uuid>{};
  auto i = index_of(siblings, a), j = index_of(siblings, b);
  if (!i || !j)
    return base::fail(base::ErrorKind::not_found, "Cell {} not found in parent's children",
                      (!i ? a : b).to_string());
  if (!api_client_) return api::no_api_client();
  std::size_t low = std::min(*i, *j), high = std::max(*i, *j);
  if (parent && (*parent)->lock()->is_embed()) {
    return base::fail("Cannot swap children in embed cell");
  }
  std::optional<Uuid> previous = low == 0 ? std::nullopt : std::optional<Uuid>(siblings[low - 1]);
  const Uuid& moved = siblings[high];
  Place from{*parent_a, std::nullopt};
  if (auto node = get_cell(moved)) from.previous = (*node)->lock()->previous_sibling_id;
  auto affected = api_client_->move_cell(moved, *parent_a, previous);
  if (!affected) return std::move(affected).take_error();
  follow_move(moved, from, Place{*parent_a, previous}, *affected);
  manager_log()->info("Successfully swapped cells {} and {}", a.to_string(), b.to_string());
  return {};
}

Result<void> CellManager::move_cell_to_position(const Uuid& id, const MovePosition& position) {
  using Kind = MovePosition::Kind;
  manager_log()->debug("Moving cell {} to position {}", id.to_string(), position.debug());
  if (!api_client_) return api::no_api_client();
  std::optional<Uuid> new_parent;
  std::optional<Uuid> new_previous;
  switch (position.kind) {
    case Kind::Before: {
      if (auto sibling = get_cell(position.id)) {
        auto cell = (*sibling)->lock();
        new_parent = cell->parent_id;
        new_previous = cell->previous_sibling_id;
      } else {
        auto record = api_client_->get_cell(position.id);
        if (!record) return std::move(record).take_error();
        if (*record) {
          new_parent = (*record)->parent_id;
          new_previous = (*record)->previous_sibling_id;
        }
      }
      break;
    }
    case Kind::After:
      if (auto sibling = get_cell(position.id)) new_parent = (*sibling)->lock()->parent_id;
      new_previous = position.id;
      break;
    case Kind::FirstChild:
      new_parent = position.id;
      break;
    case Kind::LastChild: {
      new_parent = position.id;
      auto children = api_client_->find_children(position.id);
      if (!children) return std::move(children).take_error();
      if (!children->empty()) new_previous = children->back();
      break;
    }
  }

  Place from;
  if (auto node = get_cell(id)) {
    auto cell = (*node)->lock();
    from = Place{cell->parent_id, cell->previous_sibling_id};
  }
  // A cell that already stands right before the sibling cannot follow itself.
  if (new_previous == id) new_previous = from.previous;
  auto affected = api_client_->move_cell(id, new_parent, new_previous);
  if (!affected) return std::move(affected).take_error();
  follow_move(id, from, Place{new_parent, new_previous}, *affected);
  return {};
}

Result<void> CellManager::detach_cell(const Uuid& id) {
  auto node = get_cell(id);
  if (!node) return {};
  auto old_parent = (*node)->lock()->parent_id;
  if (!old_parent) return {};
  if (!api_client_) return api::no_api_client();
  std::optional<Uuid> old_previous = (*node)->lock()->previous_sibling_id;
  auto affected = api_client_->move_cell(id, std::nullopt, std::nullopt);
  if (!affected) return std::move(affected).take_error();
  follow_move(id, Place{old_parent, old_previous}, Place{}, *affected);
  return {};
}

Result<void> CellManager::delete_with(const Uuid& id, bool recursive) {
  if (recursive) {
    manager_log()->info("🗑️  Recursively deleting cell {} and all descendants",
                        id.to_string());
  } else {
    manager_log()->info("🗑️  Deleting cell {}", id.to_string());
  }
  if (!api_client_) return api::no_api_client();
  // The server closes the gap in the chain, and a recursive deletion does not name the next
  // sibling it relinks, nor does any deletion at the root level, where the cache has no list.
  std::vector<Uuid> followers;
  for (const auto& [other, node] : cells_) {
    if (!node->in_use() && node->lock()->previous_sibling_id == id) followers.push_back(other);
  }
  auto affected = recursive ? api_client_->delete_cell_recursive(id)
                            : api_client_->delete_cell_and_update_siblings(id);
  if (!affected) return std::move(affected).take_error();
  // The deleted cells leave the cache; the others reported (parent, neighbours, former
  // children) are read again in place, as references may hold their nodes.
  refetch_cached(*affected);
  refetch_cached(followers);
  if (recursive) {
    manager_log()->info("🗑️  Recursively deleted cell {}, invalidated {} cache entries",
                        id.to_string(), affected->size());
    manager_log()->info("✅ Successfully deleted cell {} and all descendants", id.to_string());
  } else {
    manager_log()->info("🗑️  Deleted cell {}, invalidated {} cache entries", id.to_string(),
                        affected->size());
    manager_log()->info("✅ Successfully deleted cell {}", id.to_string());
  }
  return {};
}

Result<void> CellManager::delete_cell(const Uuid& id) {
  return delete_with(id, false);
}

Result<void> CellManager::delete_cell_recursive(const Uuid& id) {
  return delete_with(id, true);
}

Result<void> CellManager::restore_cell(const Uuid& id) {
  manager_log()->info("♻️  Restoring cell {}", id.to_string());
  if (!api_client_) return api::no_api_client();
  auto restored = api_client_->restore_cell_recursive(id);
  if (!restored) return std::move(restored).take_error();
  // Nodes still held by references come back to life; the rest load when asked for.
  refetch_cached(*restored);
  // The server puts the cell back before the sibling now in its old place, or at the end,
  // and names neither that sibling nor the parent.
  auto record = api_client_->get_cell(id);
  if (record.ok() && *record && (*record)->parent_id) refresh_siblings(*(*record)->parent_id);
  manager_log()->info("✅ Restored cell {} and {} descendants", id.to_string(),
                      restored->empty() ? 0 : restored->size() - 1);
  return {};
}

Result<Uuid> CellManager::convert_with(const Uuid& id, bool embed) {
  const char* kind = embed ? "embed reference" : "reference";
  manager_log()->info("🔄 Converting cell {} to {}", id.to_string(), kind);
  if (!api_client_) return api::no_api_client();
  auto converted =
      embed ? api_client_->convert_to_embed(id) : api_client_->convert_to_reference(id);
  if (!converted) return std::move(converted).take_error();
  if (auto marked = api_client_->mark_cell_read(converted->new_cell_id); !marked) {
    manager_log()->warn("Failed to mark new {} cell {} as read: {}", embed ? "embed" : "reference",
                        converted->new_cell_id.to_string(), marked.error());
  }
  // The converted cell stays, as a root: read again in place, like its old neighbours.
  refetch_cached(converted->affected_ids);
  manager_log()->info("✅ Converted cell {} to {} {}, invalidated {} cache entries", id.to_string(),
                      kind, converted->new_cell_id.to_string(), converted->affected_ids.size());
  return converted->new_cell_id;
}

Result<Uuid> CellManager::convert_to_embed(const Uuid& id) {
  return convert_with(id, true);
}

Result<Uuid> CellManager::convert_to_reference(const Uuid& id) {
  return convert_with(id, false);
}

Result<void> CellManager::convert_to_query_cell(const Uuid& id, std::optional<std::string> sql) {
  manager_log()->info("🔄 Converting cell {} to Query cell", id.to_string());
  auto node = get_cell(id);
  if (!node) return base::fail(base::ErrorKind::not_found, "Cell {} not found", id.to_string());
  Cell converted;
  {
    auto cell = (*node)->lock();
    CellType type = cell->cell_type();
    if (type != CellType::markdown()) {
      return base::fail(
          base::ErrorKind::invalid,
          "Cannot convert cell type {} to Query cell. Only Markdown cells can be converted.",
          cell_type_debug(type));
    }
    QueryCellContent query{"New Query", sql.value_or("SELECT id, content FROM cells LIMIT 10"),
                           100};
    auto text = query.to_json_string();
    if (!text) return std::move(text).take_error();
    converted = Cell::make(id, CellType::query(), std::move(*text), cell->tags(),
                           cell->properties(), cell->parent_id, cell->previous_sibling_id);
    converted.next_sibling_id = cell->next_sibling_id;
  }
  // Saved before the cached node changes: a failed save leaves the cell as the server has it.
  ULV_TRY(save_records({cell_to_record(converted)}));
  *(*node)->lock_mut() = std::move(converted);
  if (cached(id) == node) query_ids_.insert(id);
  manager_log()->info("✅ Cell {} successfully converted to Query cell", id.to_string());
  auto ran = execute_query_cell(id);
  if (ran) {
    manager_log()->info("✅ Initial query executed, {} results found", ran->size());
  } else {
    manager_log()->warn("Failed to execute initial query: {}", ran.error());
  }
  return {};
}

}  // namespace ulvane::backend
