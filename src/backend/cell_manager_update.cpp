// Changes of one cell's data: text, tags, task, mark and dependencies. The cached node changes
// first and its record is saved at once.

#include "src/backend/cell_manager.hpp"
#include "src/backend/log.hpp"

namespace ulvane::backend {

namespace {

// Text for log lines only: the items a and b come out as ["a", "b"], and no items as [].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + items[i] + "\"";
  }
  return out + "]";
}

// Text for a log line; no list and an empty list both come out as [].
std::string id_list(const std::optional<std::vector<Uuid>>& ids) {
  std::string out = "[";
  if (ids) {
    for (std::size_t i = 0; i < ids->size(); ++i) {
      if (i > 0) out += ", ";
      (*ids)[i].append_to(out);
    }
  }
  return out + "]";
}

// Whether a cell with this status holds up the cells that wait for it. No status at all compares
// unequal to all three, so it does not block, and neither do Done, Cancelled and Hidden.
bool blocks(std::optional<TaskStatus> status) {
  return status == TaskStatus::Todo || status == TaskStatus::InProgress ||
         status == TaskStatus::Delay;
}

}  // namespace

// An edit of a cell that is not cached loads it: answering success for a cell that was simply
// not loaded yet would drop the user's change.
Result<void> CellManager::apply_and_save(const Uuid& id, bool redirect,
                                         void (*change)(Cell&, const void*), const void* argument) {
  auto node = get_cell(id);
  if (!node) return base::fail(base::ErrorKind::not_found, "Cell {} not found", id.to_string());
  if (redirect) {
    // Task, mark and dependency changes of a reference or embed land on its target.
    CellHandle target = (*node)->lock()->target();
    // The read lock taken above lasted only for that statement, so the write lock below does not
    // meet it. A target that is being modified is passed over, and the change then lands on the
    // cell itself.
    if (target && !target->being_modified()) node = target;
  }
  // Filled under the write lock but declared outside it, so the save below runs with the cell
  // unlocked and still sends exactly what this change left.
  CellRecord record;
  {
    auto cell = (*node)->lock_mut();
    change(*cell, argument);
    record = cell_to_record(*cell);
  }
  return save_records({record});
}

// The lambda captures nothing, since apply_and_save takes a plain function pointer; the value
// travels as an untyped pointer instead. The cast must name the type of the variable whose address
// is passed. That variable outlives its use because the change runs before apply_and_save returns.
Result<void> CellManager::set_task_status(const Uuid& id, TaskStatus status) {
  return apply_and_save(
      id, true,
      [](Cell& c, const void* s) { c.set_task_status(*static_cast<const TaskStatus*>(s)); },
      &status);
}

// Takes the task data off the cell instead of storing another status; cycle_task_status ends its
// round here.
Result<void> CellManager::clear_task_status(const Uuid& id) {
  return apply_and_save(
      id, true, [](Cell& c, const void*) { c.remove_task_data(); }, nullptr);
}

Result<void> CellManager::set_task_priority(const Uuid& id, TaskPriority priority) {
  return apply_and_save(
      id, true,
      [](Cell& c, const void* p) { c.set_task_priority(*static_cast<const TaskPriority*>(p)); },
      &priority);
}

Result<void> CellManager::clear_task_priority(const Uuid& id) {
  return apply_and_save(
      id, true, [](Cell& c, const void*) { c.clear_task_priority(); }, nullptr);
}

Result<void> CellManager::toggle_mark(const Uuid& id) {
  return apply_and_save(
      id, true, [](Cell& c, const void*) { c.toggle_mark(); }, nullptr);
}

// Replaces the whole dependency list. The steps are those of apply_and_save with redirect, written
// out here so the list can be moved into the cell and the saved record is at hand for the log
// line.
Result<void> CellManager::set_dependencies(const Uuid& id, std::vector<Uuid> depends_on) {
  auto node = get_cell(id);
  if (!node) return base::fail(base::ErrorKind::not_found, "Cell {} not found", id.to_string());
  CellHandle target = (*node)->lock()->target();
  if (target && !target->being_modified()) node = target;
  CellRecord record;
  {
    auto cell = (*node)->lock_mut();
    cell->set_depends_on(std::move(depends_on));
    record = cell_to_record(*cell);
  }
  // Logged from the record, so after a redirect the id shown is the target's, not the one passed
  // in.
  manager_log()->info("set_dependencies: persisting cell {} with depends_on={}",
                      record.id.to_string(), id_list(record.properties.depends_on));
  return save_records({record});
}

Result<void> CellManager::cycle_task_status(const Uuid& id) {
  auto node = get_cell(id);
  if (!node) return base::fail(base::ErrorKind::not_found, "Cell {} not found", id.to_string());
  // The status is copied out and the lock ends with this statement; the setters below lock the
  // cell again.
  auto status = (*node)->lock()->get_task_status();
  if (!status) return set_task_status(id, TaskStatus::Todo);
  switch (*status) {
    case TaskStatus::Todo:
      return set_task_status(id, TaskStatus::InProgress);
    case TaskStatus::InProgress:
      return set_task_status(id, TaskStatus::Done);
    case TaskStatus::Done:
      return set_task_status(id, TaskStatus::Cancelled);
    case TaskStatus::Cancelled:
      return clear_task_status(id);
    case TaskStatus::Delay:
    case TaskStatus::Hidden:
      return set_task_status(id, TaskStatus::Todo);
  }
  return {};
}

Result<void> CellManager::update_cell_content(const Uuid& id, std::string text) {
  // A note may hold a secret: its id and length are logged, never its text.
  manager_log()->info("🔄 Updating cell content for {} ({} bytes)", id.to_string(), text.size());
  auto node = get_cell(id);
  if (!node) {
    std::string message = fmt::format("Cell {} not found", id.to_string());
    manager_log()->error("❌ {}", message);
    return base::fail(base::ErrorKind::not_found, message);
  }
  bool is_query = false;
  {
    auto cell = (*node)->lock_mut();
    // A copy, because it serves twice after the change: to put the text back and to log the old
    // size.
    std::string old_text = cell->content();
    // Unchanged text counts as success, with no save and no query run.
    if (old_text == text) {
      manager_log()->info("⏭️  Cell {} content unchanged, skipping update", id.to_string());
      return {};
    }
    cell->set_content(text);
    is_query = cell->is_query();
    // A reference or embed has no text of its own: the text changed is its target's, so the
    // target's record is what must reach the server.
    std::vector<CellRecord> records{cell_to_record(*cell)};
    if (CellHandle target = cell->target()) records.push_back(cell_to_record(*target->lock()));
    // Saved with the write lock still held, so no other edit through this lock can slip in between
    // the change and its undoing.
    if (auto saved = save_records(records); !saved) {
      // Left in the cache, the unsaved text would make the next save of it look unchanged.
      cell->set_content(old_text);
      return saved;
    }
    manager_log()->info("✅ Cell {} content updated ({} bytes to {})", id.to_string(),
                        old_text.size(), text.size());
  }
  // Outside the block above, so the cell is unlocked before a query runs. A failed run is only
  // logged, since the text itself is already saved.
  if (is_query) {
    manager_log()->info("🔍 Re-executing query for updated Query cell {}", id.to_string());
    auto ran = execute_query_cell(id);
    if (ran) {
      manager_log()->info("✅ Query re-executed, {} results found", ran->size());
    } else {
      manager_log()->warn("⚠️ Failed to re-execute query: {}", ran.error());
    }
  } else {
    // The new text may change which cells the queries find.
    refresh_query_cells();
  }
  return {};
}

Result<void> CellManager::update_cell_tags(const Uuid& id, std::vector<std::string> tags) {
  manager_log()->info("🔄 Updating cell tags for {}: {}", id.to_string(), quoted_list(tags));
  auto node = get_cell(id);
  if (!node) {
    std::string message = fmt::format("Cell {} not found", id.to_string());
    manager_log()->error("❌ {}", message);
    return base::fail(base::ErrorKind::not_found, message);
  }
  std::vector<std::string> old_tags;
  std::vector<CellRecord> records;
  {
    auto cell = (*node)->lock_mut();
    old_tags = cell->tags();
    cell->set_tags(tags);
    records.push_back(cell_to_record(*cell));
    // An embed shows its target's tags: the target's record holds the change.
    if (cell->is_embed()) records.push_back(cell_to_record(*cell->target()->lock()));
  }
  // A failed save returns here, before the success line and the query refresh.
  ULV_TRY(save_records(records));
  manager_log()->info("✅ Cell {} tags updated from {} to {}", id.to_string(), quoted_list(old_tags),
                      quoted_list(tags));
  refresh_query_cells();
  return {};
}

// Counts the blocking dependencies plus the nearest blocking cells below this one. Only the cache
// is consulted: an uncached cell adds nothing, and its subtree is not entered.
std::uint64_t CellManager::blocked_by_count(const Uuid& id) const {
  auto node = cached(id);
  if (!node) return 0;
  std::uint64_t count = 0;
  std::vector<Uuid> stack;
  {
    auto cell = (*node)->lock();
    for (const auto& dependency : cell->get_depends_on()) {
      auto dep = cached(dependency);
      if (dep && blocks((*dep)->lock()->get_task_status())) ++count;
    }
    // The child list is copied so the walk runs without this cell's lock. An embed's children
    // belong to another cell and are left out.
    if (!cell->is_embed()) stack = cell->get_children();
  }
  UuidSet visited;
  while (!stack.empty()) {
    Uuid current = stack.back();
    stack.pop_back();
    // A cell reached twice is handled once, which also ends the walk if child lists form a loop.
    if (!visited.insert(current).second) continue;
    auto child = cached(current);
    if (!child) continue;
    auto cell = (*child)->lock();
    auto status = cell->get_task_status();
    if (blocks(status)) {
      ++count;
    } else if (!status && !cell->is_embed()) {
      auto children = cell->get_children();
      stack.insert(stack.end(), children.begin(), children.end());
    }
  }
  return count;
}

}  // namespace ulvane::backend
