// Creation of cells and the page roots of the cell manager.

#include <algorithm>

#include "server/src/events/broadcaster.hpp"
#include "src/backend/cell_manager.hpp"
#include "src/backend/log.hpp"

namespace ulvane::backend {

Result<void> CellManager::add_page_root(const Uuid& page_id, const Uuid& root_cell_id) {
  if (!api_client_) return api::no_api_client();
  ULV_TRY(api_client_->add_page_root(page_id, root_cell_id));
  manager_log()->info("✅ Added root cell {} to page {}", root_cell_id.to_string(),
                      page_id.to_string());
  return {};
}

Result<bool> CellManager::remove_page_root(const Uuid& page_id, const Uuid& root_cell_id) {
  if (!api_client_) return api::no_api_client();
  auto removed = api_client_->remove_page_root(page_id, root_cell_id);
  if (!removed) return removed;
  manager_log()->info("✅ Removed root cell {} from page {} (was_present={})",
                      root_cell_id.to_string(), page_id.to_string(), *removed);
  return removed;
}

Result<CellHandle> CellManager::create_cell(const NewCellKind& kind, std::optional<Uuid> parent_id,
                                            std::optional<Uuid> previous_sibling_id) {
  const Uuid id = Uuid::generate_v4();
  Cell cell;
  switch (kind.kind) {
    case NewCellKind::Kind::Markdown:
    case NewCellKind::Kind::Image:
      cell = Cell::make(
          id, kind.kind == NewCellKind::Kind::Image ? CellType::image() : CellType::markdown(),
          kind.text, {}, {}, parent_id, previous_sibling_id);
      break;
    case NewCellKind::Kind::Embed:
    case NewCellKind::Kind::Ref: {
      auto target = get_cell(kind.target);
      if (!target)
        return base::fail(base::ErrorKind::not_found, "目标节点 {} 不存在",
                          kind.target.to_string());
      cell = kind.kind == NewCellKind::Kind::Ref
                 ? Cell::reference(id, *target, {}, {}, parent_id, previous_sibling_id)
                 : Cell::embed(id, *target, parent_id, previous_sibling_id);
      break;
    }
  }

  std::optional<CellHandle> parent;
  std::vector<Uuid> siblings;
  std::optional<CellHandle> following;
  if (parent_id) {
    parent = get_cell(*parent_id);
    if (!parent)
      return base::fail(base::ErrorKind::not_found, "父节点 {} 不存在", parent_id->to_string());
    if ((*parent)->being_modified())
      return base::fail(base::ErrorKind::conflict, "无法锁定父节点 {}", parent_id->to_string());
    bool own_list = false;
    {
      auto p = (*parent)->lock();
      own_list = p->is_content() || p->is_ref();
      if (own_list) siblings = p->get_children();
    }
    // A query's cached children are its results and an embed shows its target's: the chain the
    // new cell joins on the server is the parent's own, so it is read from there.
    if (!own_list && api_client_) {
      auto on_server = api_client_->find_children(*parent_id);
      if (!on_server) return std::move(on_server).take_error();
      siblings = std::move(*on_server);
    }
    // A previous sibling from outside the parent's chain would leave the new cell unreachable
    // from the parent's first child: the cell goes to the end of the chain instead.
    if (previous_sibling_id &&
        std::find(siblings.begin(), siblings.end(), *previous_sibling_id) == siblings.end()) {
      previous_sibling_id = siblings.empty() ? std::nullopt : std::optional<Uuid>(siblings.back());
      cell.previous_sibling_id = previous_sibling_id;
    }
    std::optional<Uuid> following_id;
    if (previous_sibling_id) {
      auto it = std::find(siblings.begin(), siblings.end(), *previous_sibling_id);
      if (it != siblings.end() && it + 1 != siblings.end()) following_id = *(it + 1);
    } else if (!siblings.empty()) {
      following_id = siblings.front();
    }
    if (following_id) {
      following = get_cell(*following_id);
      if (!following) {
        return base::fail(base::ErrorKind::not_found, "下一个兄弟节点 {} 不存在",
                          following_id->to_string());
      }
      cell.next_sibling_id = following_id;
    }
  }

  // The neighbours' records are built from copies and their cached links change only once the
  // save succeeded: a failed save must leave no cached cell pointing at a cell that does not
  // exist, which a later save of that neighbour would write over the server's chain.
  std::vector<CellRecord> records{cell_to_record(cell)};
  std::optional<CellHandle> previous;
  if (previous_sibling_id) previous = get_cell(*previous_sibling_id);
  if (previous) {
    if ((*previous)->in_use())
      return base::fail(base::ErrorKind::conflict, "无法锁定前一个兄弟节点");
    records.push_back(cell_to_record(*(*previous)->lock()));
  }
  if (following) {
    if ((*following)->in_use())
      return base::fail(base::ErrorKind::conflict, "无法锁定下一个兄弟节点");
    CellRecord record = cell_to_record(*(*following)->lock());
    record.previous_sibling_id = id;
    records.push_back(std::move(record));
  }
  ULV_TRY(save_records(records));

  if (auto broadcaster = ulv_server::events::EVENT_BROADCASTER.get()) {
    std::vector<Uuid> affected;
    for (std::size_t i = 1; i < records.size(); ++i) affected.push_back(records[i].id);
    broadcaster->cell_created(id, parent_id, std::move(affected));
  }
  if (previous) (*previous)->lock_mut()->next_sibling_id = id;
  if (following) (*following)->lock_mut()->previous_sibling_id = id;

  if (parent) {
    if ((*parent)->in_use()) return base::fail(base::ErrorKind::conflict, "无法锁定父节点");
    auto p = (*parent)->lock_mut();
    // Only into a list of the parent's own: an embed's children are its target's, and a
    // query's are its results.
    if (p->is_content() || p->is_ref()) {
      std::size_t index = 0;
      if (previous_sibling_id) {
        auto current = p->get_children();
        auto it = std::find(current.begin(), current.end(), *previous_sibling_id);
        index = it == current.end() ? current.size()
                                    : static_cast<std::size_t>(it - current.begin()) + 1;
      }
      ULV_TRY(p->insert_child(index, id));
    }
  }

  auto handle = adopt(id, std::move(cell));
  creation_log()->debug("New cell {} added to cache", id.to_string());
  return handle;
}

Result<CellHandle> CellManager::create_embed_cell(const Uuid& target, std::optional<Uuid> parent_id,
                                                  std::optional<Uuid> previous_sibling_id) {
  // An embed of an embed embeds the final target.
  Uuid final_target = target;
  UuidSet seen{final_target};
  for (;;) {
    auto node = get_cell(final_target);
    if (!node || (*node)->being_modified()) break;
    auto cell = (*node)->lock();
    if (!cell->is_embed() || cell->target()->being_modified()) break;
    Uuid next = cell->target()->lock()->id;
    if (!seen.insert(next).second) break;
    final_target = next;
  }

  if (parent_id) {
    if (*parent_id == final_target) {
      return base::fail(base::ErrorKind::conflict,
                        "Cannot create embed cell: cannot embed cell {} under itself",
                        final_target.to_string());
    }
    std::vector<Uuid> stack{final_target};
    UuidSet visited;
    while (!stack.empty()) {
      Uuid current = stack.back();
      stack.pop_back();
      if (!visited.insert(current).second) continue;
      auto node = get_cell(current);
      if (!node || (*node)->being_modified()) continue;
      auto children = (*node)->lock()->get_children();
      if (std::find(children.begin(), children.end(), *parent_id) != children.end()) {
        return base::fail(base::ErrorKind::conflict,
                          "Cannot create embed cell: would create a cycle (target {} eventually "
                          "contains parent {})",
                          current.to_string(), parent_id->to_string());
      }
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
  return create_cell(NewCellKind::embed(final_target), parent_id, previous_sibling_id);
}

}  // namespace ulvane::backend
