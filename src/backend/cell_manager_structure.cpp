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
  static const char* names[] = {"Before", "After",        "FirstChild",  "LastChild",  "First",
                                "Last",   "AsFirstChild", "AsLastChild", "BeforeNode", "AfterNode"};
  std::string name = names[static_cast<int>(kind)];
  if (!id) return name;
  return name + "(" + id->to_string() + ")";
}

// Moves re-link siblings on the server: the cached neighbours' links and child lists are only
// right once read again, and a stale link would be written back by the next whole-record save.
void CellManager::refetch_cached(const std::vector<Uuid>& ids) {
  UuidSet done;
  for (const auto& id : ids) {
    if (!done.insert(id).second || !cached(id)) continue;
    refetch_cell(id);
  }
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
  if (!api_client_) return base::fail("API client not available");
  std::size_t low = std::min(*i, *j), high = std::max(*i, *j);
  std::optional<Uuid> previous = low == 0 ? std::nullopt : std::optional<Uuid>(siblings[low - 1]);
  auto affected = api_client_->move_cell(siblings[high], *parent_a, previous);
  if (!affected) return std::move(affected).take_error();

  if (parent) {
    auto p = (*parent)->lock_mut();
    if (p->is_embed()) return base::fail("Cannot swap children in embed cell");
    auto children = p->get_children();
    auto ci = index_of(children, a), cj = index_of(children, b);
    if (ci && cj) std::swap(children[*ci], children[*cj]);
    (void)p->set_children(std::move(children));
  }
  std::vector<Uuid> refresh{a, b, *parent_a};
  refresh.insert(refresh.end(), affected->begin(), affected->end());
  refetch_cached(refresh);
  manager_log()->info("Successfully swapped cells {} and {}", a.to_string(), b.to_string());
  return {};
}

Result<void> CellManager::move_cell_to_position(const Uuid& id, const MovePosition& position) {
  using Kind = MovePosition::Kind;
  manager_log()->debug("Moving cell {} to position {}", id.to_string(), position.debug());
  if (!api_client_) return base::fail("API client not available");
  std::optional<Uuid> new_parent;
  std::optional<Uuid> new_previous;
  enum class Place { Before, After, First, Last } place = Place::Last;
  switch (position.kind) {
    case Kind::Before:
    case Kind::BeforeNode: {
      place = Place::Before;
      if (auto sibling = get_cell(*position.id)) {
        auto cell = (*sibling)->lock();
        new_parent = cell->parent_id;
        new_previous = cell->previous_sibling_id;
      } else {
        auto record = api_client_->get_cell(*position.id);
        if (!record) return std::move(record).take_error();
        if (*record) new_previous = (*record)->previous_sibling_id;
      }
      break;
    }
    case Kind::After:
    case Kind::AfterNode:
      place = Place::After;
      if (auto sibling = get_cell(*position.id)) new_parent = (*sibling)->lock()->parent_id;
      new_previous = *position.id;
      break;
    case Kind::FirstChild:
    case Kind::First:
      place = Place::First;
      new_parent = *position.id;
      break;
    case Kind::LastChild:
    case Kind::Last: {
      place = Place::Last;
      new_parent = *position.id;
      auto children = api_client_->find_children(*position.id);
      if (!children) return std::move(children).take_error();
      if (!children->empty()) new_previous = children->back();
      break;
    }
    case Kind::AsFirstChild:
    case Kind::AsLastChild:
      return base::fail(base::ErrorKind::invalid,
                        "AsFirstChild/AsLastChild requires parent context");
  }

  std::optional<Uuid> old_parent;
  std::optional<Uuid> old_previous;
  if (auto node = get_cell(id)) {
    auto cell = (*node)->lock();
    old_parent = cell->parent_id;
    old_previous = cell->previous_sibling_id;
  }
  // A cell that already stands right before the sibling cannot follow itself.
  if (new_previous == id) new_previous = old_previous;
  auto affected = api_client_->move_cell(id, new_parent, new_previous);
  if (!affected) return std::move(affected).take_error();

  if (old_parent) {
    if (auto parent = get_cell(*old_parent)) {
      auto p = (*parent)->lock_mut();
      p->remove_child(id);
    }
  }
  if (new_parent) {
    if (auto parent = get_cell(*new_parent)) {
      auto p = (*parent)->lock_mut();
      auto children = p->get_children();
      auto log_failure = [](const Result<void>& r, const char* what, const Uuid& child) {
        if (!r) manager_log()->error(fmt::runtime(what), child.to_string(), r.error());
      };
      switch (place) {
        case Place::Before:
        case Place::After:
          if (auto at = index_of(children, *position.id)) {
            log_failure(p->insert_child(*at + (place == Place::After ? 1 : 0), id),
                        place == Place::After ? "Failed to insert child {} after sibling: {}"
                                              : "Failed to insert child {} before sibling: {}",
                        id);
          } else {
            log_failure(p->add_child(id), "Failed to add child {} (sibling not found): {}", id);
          }
          break;
        case Place::First:
          if (auto r = p->insert_child(0, id); !r) {
            manager_log()->error("insert child at first position failed: {}", r.error());
          }
          break;
        case Place::Last:
          if (auto r = p->add_child(id); !r) {
            manager_log()->error("add child at last position failed: {}", r.error());
          }
          break;
      }
    }
  }
  if (auto node = get_cell(id)) (*node)->lock_mut()->parent_id = new_parent;

  std::vector<Uuid> refresh{id};
  if (old_parent) refresh.push_back(*old_parent);
  if (new_parent) refresh.push_back(*new_parent);
  refresh.insert(refresh.end(), affected->begin(), affected->end());
  refetch_cached(refresh);
  return {};
}

Result<void> CellManager::detach_cell(const Uuid& id) {
  auto node = get_cell(id);
  if (!node) return {};
  auto old_parent = (*node)->lock()->parent_id;
  if (!old_parent) return {};
  if (!api_client_) return base::fail("API client not available");
  auto affected = api_client_->move_cell(id, std::nullopt, std::nullopt);
  if (!affected) return std::move(affected).take_error();
  if (auto parent = get_cell(*old_parent)) (*parent)->lock_mut()->remove_child(id);
  {
    auto cell = (*node)->lock_mut();
    cell->parent_id.reset();
    cell->previous_sibling_id.reset();
    cell->next_sibling_id.reset();
  }
  std::vector<Uuid> refresh{id, *old_parent};
  refresh.insert(refresh.end(), affected->begin(), affected->end());
  refetch_cached(refresh);
  return {};
}

Result<void> CellManager::delete_with(const Uuid& id, bool recursive) {
  if (recursive) {
    manager_log()->info("🗑️  Recursively deleting cell {} and all descendants",
                        id.to_string());
  } else {
    manager_log()->info("🗑️  Deleting cell {}", id.to_string());
  }
  if (!api_client_) return base::fail("API client not available");
  // The server relinks the next sibling without always naming it among the changed cells.
  std::vector<Uuid> neighbours;
  if (auto node = cached(id)) {
    auto cell = (*node)->lock();
    if (cell->parent_id) neighbours.push_back(*cell->parent_id);
    if (cell->next_sibling_id) neighbours.push_back(*cell->next_sibling_id);
  }
  auto affected = recursive ? api_client_->delete_cell_recursive(id)
                            : api_client_->delete_cell_and_update_siblings(id);
  if (!affected) return std::move(affected).take_error();
  for (const auto& changed : *affected) cells_.erase(changed);
  refetch_cached(neighbours);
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

Result<Uuid> CellManager::convert_with(const Uuid& id, bool embed) {
  const char* kind = embed ? "embed reference" : "reference";
  manager_log()->info("🔄 Converting cell {} to {}", id.to_string(), kind);
  if (!api_client_) return base::fail("API client not available");
  auto converted =
      embed ? api_client_->convert_to_embed(id) : api_client_->convert_to_reference(id);
  if (!converted) return std::move(converted).take_error();
  if (auto marked = api_client_->mark_cell_read(converted->new_cell_id); !marked) {
    manager_log()->warn("Failed to mark new {} cell {} as read: {}", embed ? "embed" : "reference",
                        converted->new_cell_id.to_string(), marked.error());
  }
  for (const auto& changed : converted->affected_ids) cells_.erase(changed);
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
