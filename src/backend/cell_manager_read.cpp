// Lookup, loading, refetch and query runs of the cell manager.

#include <algorithm>

#include "src/backend/cell_manager.hpp"
#include "src/backend/log.hpp"
#include "src/backend/query_content.hpp"

namespace ulvane::backend {

namespace {

// Serves cells by id from the in-memory map cells_ and reads the server when one is missing.
// get_cell and find_cell go through load_cell, which builds a cell from its record, child list and
// sibling list and hands it to adopt, the step that puts it in cells_. A refetch runs
// begin_refetch, fetch_refetch and apply_refetch in that order: note the cached state, read the
// server, write into the cached node. Query cells also run their SQL, and keep_query_results
// stores the filtered ids as their children. released_ remembers nodes dropped from cells_ but
// still held elsewhere, so a later adopt can fill the same node again.
std::string id_list(const std::vector<Uuid>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    ids[i].append_to(out);
  }
  return out + "]";
}

// The entry after `id` in `ids`: none when it is last; nothing at all when it is absent.
std::optional<std::optional<Uuid>> following(const std::vector<Uuid>& ids, const Uuid& id) {
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return std::nullopt;
  if (it + 1 == ids.end()) return std::optional<Uuid>{};
  return std::optional<Uuid>{*(it + 1)};
}

}  // namespace

void CellManager::set_api_client(api::ApiClient client) {
  api_client_ = std::move(client);
  // Copied from api_client_, since `client` has been moved from by now. save_records hands this
  // shared copy to the read marker along with the background pool; whoever still holds the
  // previous pointer keeps that client when a new one is set.
  mark_client_ = std::make_shared<const api::ApiClient>(*api_client_);
  note_cell_change();
  manager_log()->info("CellManager API client set");
}

std::optional<CellHandle> CellManager::cached(const Uuid& id) const {
  auto it = cells_.find(id);
  if (it == cells_.end()) return std::nullopt;
  return it->second;
}

// Unlike cached, this also finds a node that has left the cache while someone still holds it. The
// entry in released_ is weak, so once the last holder is gone the lock yields null and the answer
// is none.
std::optional<CellHandle> CellManager::known(const Uuid& id) const {
  if (auto hit = cached(id)) return hit;
  auto it = released_.find(id);
  if (it == released_.end()) return std::nullopt;
  if (auto node = it->second.lock()) return node;
  return std::nullopt;
}

// Gives the cell its place in the cache. A released node that is still held gets the new contents
// in place, so its holders see them; otherwise a new slot is made.
CellHandle CellManager::adopt(const Uuid& id, Cell cell) {
  CellHandle handle;
  // A page's trees adopt thousands of cells at once, mostly with nothing released.
  if (auto it = released_.empty() ? released_.end() : released_.find(id);
      it != released_.end()) {
    handle = it->second.lock();
    released_.erase(it);
    // A node in use is not overwritten. It is given up here and a fresh slot is made below, so its
    // holders keep the old contents and no longer share the cached node.
    if (handle && handle->in_use()) handle.reset();
  }
  if (handle) {
    *handle->lock_mut() = std::move(cell);
  } else {
    handle = CellSlot::make(std::move(cell));
  }
  note_kind(id, *handle->lock());
  cells_.insert_or_assign(id, handle);
  note_cell_change();
  return handle;
}

void CellManager::release(const Uuid& id) {
  auto it = cells_.find(id);
  if (it == cells_.end()) return;
  // The map's own handle counts as one, so a count of 2 or more means somebody else holds the node
  // too. This has to happen before the erase, which ends the iterator and the map's handle.
  if (it->second.use_count() > 1) released_[id] = it->second;
  cells_.erase(it);
  query_ids_.erase(id);
  trees_loaded_.erase(id);
  note_cell_change();
  // Entries whose last holder went are dropped now and then, so the map stays small.
  if (released_.size() > 64 && released_.size() > cells_.size()) {
    // With 10 cells cached the sweep starts at 65 released entries, with 100 cached at 101.
    // Entries whose nodes are still held stay, whatever the size.
    std::erase_if(released_, [](const auto& entry) { return entry.second.expired(); });
  }
}

// Keeps query_ids_ in step with the kind a cell is cached under: one that was a query and comes
// back as another kind leaves the set.
void CellManager::note_kind(const Uuid& id, const Cell& cell) {
  if (cell.is_query()) {
    query_ids_.insert(id);
  } else if (!query_ids_.empty()) {
    query_ids_.erase(id);
  }
}

// `fn` runs while cells_ itself is being walked, so it must not load or release cells, which would
// change the map under the loop.
void CellManager::for_each_cached(
    const std::function<void(const Uuid&, const CellHandle&)>& fn) const {
  for (const auto& [id, handle] : cells_) fn(id, handle);
}

// A failed load is logged with the caller's position and becomes none. Use find_cell where the
// caller needs the error itself.
std::optional<CellHandle> CellManager::get_cell(const Uuid& id, std::source_location where) {
  if (auto hit = cached(id)) return hit;
  UuidSet visited;
  auto loaded = load_cell(id, visited);
  if (loaded) return *loaded;
  manager_log()->error("Failed to load cell {} from database: {} (called from {}:{}:{})",
                       id.to_string(), loaded.error(), where.file_name(), where.line(),
                       where.column());
  return std::nullopt;
}

Result<CellHandle> CellManager::find_cell(const Uuid& id) {
  if (auto hit = cached(id)) return *hit;
  UuidSet visited;
  return load_cell(id, visited);
}

std::optional<std::string> CellManager::get_cell_content(const Uuid& id) {
  auto node = get_cell(id);
  if (!node) return std::nullopt;
  return (*node)->lock()->content();
}

// Returns the cached node or builds the cell from server reads. `visited` holds the ids whose
// reference targets are still being resolved; a caller outside the recursion passes an empty set.
Result<CellHandle> CellManager::load_cell(const Uuid& id, UuidSet& visited) {
  if (auto hit = cached(id)) {
    manager_log()->debug("🔄 Found cell {} in cache, returning cached instance", id.to_string());
    return *hit;
  }
  // If A refers to B and B to A, loading A marks A, then loads B, which asks for A again. A is not
  // cached yet, so only this check ends the recursion.
  if (visited.count(id)) {
    manager_log()->warn("Detected circular reference, skipping cell loading: {}", id.to_string());
    return base::fail(base::ErrorKind::conflict, "Detected circular reference");
  }
  if (!api_client_) return api::no_api_client();
  auto fetched = api_client_->get_cell(id);
  if (!fetched) return std::move(fetched).take_error();
  // The request worked but the server has no such cell; not_found keeps this apart from a failed
  // request.
  if (!*fetched) return base::fail(base::ErrorKind::not_found, "节点不存在: {}", id.to_string());
  const CellRecord record = std::move(**fetched);

  visited.insert(id);
  Cell cell;
  if (record.type.kind == CellType::Kind::Ref || record.type.kind == CellType::Kind::Embed) {
    if (!record.ref_id) return base::fail("引用节点缺少 ref_id");
    // The target comes first because the new cell is built around its handle. A target that fails
    // to load fails this cell as well.
    auto target = load_cell(*record.ref_id, visited);
    if (!target) {
      visited.erase(id);
      return std::move(target).take_error();
    }
    auto target_read = (*target)->try_lock();
    if (!target_read) {
      visited.erase(id);
      return base::fail("无法锁定目标节点");
    }
    // Only a content cell can be a target, so a reference to a query or to another reference fails
    // here. The target stays in the cache, as its own load has already finished.
    if (!(*target_read)->is_content()) {
      visited.erase(id);
      return base::fail("目标节点不是普通节点");
    }
    cell = record.type.kind == CellType::Kind::Ref
               ? Cell::reference(id, *target, record.tags, record.properties, record.parent_id,
                                 record.previous_sibling_id)
               : Cell::embed(id, *target, record.parent_id, record.previous_sibling_id);
  } else {
    cell = Cell::make(id, record.type, record.content, record.tags, record.properties,
                      record.parent_id, record.previous_sibling_id);
  }
  visited.erase(id);

  if (!cell.is_embed()) {
    // Children are kept as ids and not loaded here, so a load does not pull in the whole subtree.
    // An embed is skipped because it shows its target's children.
    auto children = api_client_->find_children(id);
    if (!children) return std::move(children).take_error();
    for (const auto& child : *children) (void)cell.add_child(child);
  }

  if (record.parent_id) {
    auto siblings = api_client_->find_children(*record.parent_id);
    if (!siblings) return std::move(siblings).take_error();
    // With siblings [a, b], loading a gives b as the next link, and loading b gives an empty inner
    // value that still enters this branch and clears the link. Only a cell missing from the list
    // goes on to the repair.
    if (auto next = following(*siblings, id)) {
      cell.next_sibling_id = *next;
    } else {
      manager_log()->warn(
          "⚠️  检测到孤立节点 {} 不在父节点 {} "
          "的子节点链中，自动修复：连接到链末尾",
          id.to_string(), record.parent_id->to_string());
      // The stray cell goes behind the last sibling: with [a, b] its previous link becomes b and
      // its next link is empty. With no siblings both links are empty and it stands first.
      cell.previous_sibling_id =
          siblings->empty() ? std::nullopt : std::optional<Uuid>(siblings->back());
      cell.next_sibling_id.reset();
      // Saved before adopt runs, so a failed save ends the load and leaves this cell uncached.
      ULV_TRY(save_records({cell_to_record(cell)}));
      // A parent that is not cached needs no update, as it reads its child list from the server
      // when it is loaded.
      if (auto parent = cached(*record.parent_id)) {
        if (auto writing = (*parent)->try_lock_mut()) (void)(*writing)->add_child(id);
      }
      manager_log()->info(
          "✓ 孤立节点 {} 已修复，previous_sibling_id 设置为 {}，父节点已更新", id.to_string(),
          cell.previous_sibling_id ? "Some(" + cell.previous_sibling_id->to_string() + ")"
                                   : std::string("None"));
    }
  }

  // The cell has to be cached before its query runs: execute_query_cell looks it up by id, and a
  // miss there would start this load over again without end.
  auto handle = adopt(id, std::move(cell));
  if (record.type.kind == CellType::Kind::Query) {
    auto ran = execute_query_cell(id);
    if (!ran)
      manager_log()->warn("Failed to execute query for cell {}: {}", id.to_string(), ran.error());
  }
  return handle;
}

// Runs the three refetch steps back to back. None means that the read failed, that the cell is
// gone, or that a cell not yet cached could not be built.
std::optional<CellHandle> CellManager::refetch_cell(const Uuid& id) {
  if (!api_client_) {
    manager_log()->debug("🔄 Failed to fetch cell {}: {}", id.to_string(),
                         api::no_api_client().message);
    return std::nullopt;
  }
  return apply_refetch(fetch_refetch(*api_client_, begin_refetch(id)));
}

// Stamps the cached state for a later comparison. Children and the next link are stored beside the
// record because cell_to_record does not carry them. The base stays empty for a cell that is not
// cached or is being written.
CellManager::RefetchRequest CellManager::begin_refetch(const Uuid& id) const {
  RefetchRequest request{id, std::nullopt};
  // A node being written cannot be read; apply_refetch leaves such a node alone anyway.
  if (auto node = cached(id)) {
    if (auto cell = (*node)->try_lock()) {
      request.base =
          CellStamp{cell_to_record(**cell), (*cell)->get_children(), (*cell)->next_sibling_id};
    }
  }
  return request;
}

// Takes a fresh stamp and compares it with the one in the request, so an edit, a load or a release
// in between shows up as a difference. apply_refetch does not make this check itself; a caller
// that lets time pass between the steps has to.
bool CellManager::refetch_base_unchanged(const RefetchRequest& request) const {
  return begin_refetch(request.id).base == request.base;
}

// Does only the server reads and touches no cache state; what it needs comes in through the client
// and the request. A failed read of children or siblings is not an error here: the field stays
// empty, and apply_refetch then keeps the cached values.
CellManager::FetchedCell CellManager::fetch_refetch(const api::ApiClient& client,
                                                    RefetchRequest request) {
  FetchedCell out;
  out.request = std::move(request);
  const Uuid& id = out.request.id;
  auto fetched = client.get_cell(id);
  if (!fetched) {
    out.error = std::move(fetched).take_error();
    return out;
  }
  // Neither a record nor an error is how apply_refetch recognises a deleted cell.
  if (!*fetched) return out;
  out.record = std::move(**fetched);
  const CellRecord& record = *out.record;
  if (record.type.kind != CellType::Kind::Embed) {
    if (auto children = client.find_children(id)) out.children = std::move(*children);
  }
  if (record.parent_id) {
    if (auto siblings = client.find_children(*record.parent_id)) {
      out.siblings = std::move(*siblings);
    }
  }
  if (record.type.kind == CellType::Kind::Query) {
    auto query = QueryCellContent::from_json(record.content);
    if (query) {
      out.query_results = client.execute_query_sql(query->sql);
    } else {
      // Unreadable query content travels as a failed result. Left empty, it would make
      // apply_refetch try to run the query once more.
      out.query_results = Result<std::vector<Uuid>>(std::move(query).take_error());
    }
  }
  return out;
}

std::optional<CellHandle> CellManager::apply_refetch(FetchedCell fetched) {
  const Uuid id = fetched.request.id;
  if (fetched.error) {
    manager_log()->debug("🔄 Failed to fetch cell {}: {}", id.to_string(), fetched.error->message);
    return std::nullopt;
  }
  if (!fetched.record) {
    release(id);
    manager_log()->debug("🔄 Cell {} was deleted, removed from cache", id.to_string());
    return std::nullopt;
  }
  const CellRecord& record = *fetched.record;
  auto node = cached(id);
  if (!node) return adopt_fetched(fetched);
  // The fetched data is dropped for a node in use, and the caller gets the node as it stands.
  if ((*node)->in_use()) {
    manager_log()->debug("🔄 Found cell {} in cache, returning cached instance", id.to_string());
    return node;
  }
  bool is_query = false;
  {
    // This lock must end with the block: keep_query_results takes the same node with try_lock_mut
    // and would skip storing the results while it is held.
    auto cell = (*node)->lock_mut();
    is_query = cell->is_query();
    if (cell->is_content() || cell->is_query()) cell->set_content(record.content);
    if (!cell->is_embed()) {
      cell->set_tags(record.tags);
      cell->set_properties(record.properties);
    }
    // The server's child list applies only to content and reference cells. A query's children are
    // its results and an embed shows its target's, so neither may be overwritten with it.
    if ((cell->is_content() || cell->is_ref()) && fetched.children) {
      auto set = cell->set_children(*fetched.children);
      if (set) {
        manager_log()->debug("🔄 Updated children for cell {}: {}", id.to_string(),
                             id_list(*fetched.children));
      } else {
        manager_log()->warn("Failed to update children for cell {}: {}", id.to_string(),
                            set.error());
      }
    }
    cell->parent_id = record.parent_id;
    cell->previous_sibling_id = record.previous_sibling_id;
    // Without a sibling list, or with one that lacks this cell, the cached next link stays as it
    // was.
    if (fetched.siblings) {
      if (auto next = following(*fetched.siblings, id)) cell->next_sibling_id = *next;
    }
    manager_log()->debug("🔄 Refetched cell {} in place", id.to_string());
  }
  if (is_query) {
    // The query ran with the read; a cell that only now became a query runs here.
    auto ran = !fetched.query_results   ? execute_query_cell(id)
               : *fetched.query_results ? keep_query_results(id, *node, **fetched.query_results)
                                        : std::move(*fetched.query_results);
    if (!ran) {
      manager_log()->warn("Failed to re-execute query for refetched cell {}: {}", id.to_string(),
                          ran.error());
    }
  }
  return node;
}

// Builds an uncached cell from the reads already made. `fetched` must hold a record. Falling back
// to load_cell reads the cell from the server again, so it is kept for the cases that need more
// than was fetched.
std::optional<CellHandle> CellManager::adopt_fetched(FetchedCell& fetched) {
  const Uuid& id = fetched.request.id;
  const CellRecord& record = *fetched.record;
  // A parent's chain that lacks the cell is repaired by a load, and a reference whose target
  // is not cached loads the target: both need the server again, left to load_cell.
  auto load = [&]() -> std::optional<CellHandle> {
    UuidSet visited;
    auto loaded = load_cell(id, visited);
    if (!loaded) return std::nullopt;
    return *loaded;
  };
  const bool linked =
      record.type.kind == CellType::Kind::Ref || record.type.kind == CellType::Kind::Embed;
  if (record.parent_id && fetched.siblings && !following(*fetched.siblings, id)) return load();
  if (linked && (!record.ref_id || !cached(*record.ref_id))) return load();
  if ((!linked && !fetched.children) || (record.parent_id && !fetched.siblings)) {
    return std::nullopt;  // a read failed, as it would have failed the load
  }

  Cell cell;
  if (linked) {
    CellHandle target = *cached(*record.ref_id);
    auto target_read = target->try_lock();
    if (!target_read || !(*target_read)->is_content()) return std::nullopt;
    target_read.reset();
    cell = record.type.kind == CellType::Kind::Ref
               ? Cell::reference(id, target, record.tags, record.properties, record.parent_id,
                                 record.previous_sibling_id)
               : Cell::embed(id, target, record.parent_id, record.previous_sibling_id);
  } else {
    cell = Cell::make(id, record.type, record.content, record.tags, record.properties,
                      record.parent_id, record.previous_sibling_id);
  }
  if (!cell.is_embed() && fetched.children) {
    for (const auto& child : *fetched.children) (void)cell.add_child(child);
  }
  // The inner value is always there to take: fetch_refetch fills siblings only for a cell with a
  // parent, and a list without this cell has already gone to load_cell above.
  if (fetched.siblings) cell.next_sibling_id = *following(*fetched.siblings, id);

  auto handle = adopt(id, std::move(cell));
  if (record.type.kind == CellType::Kind::Query && fetched.query_results) {
    auto ran = *fetched.query_results ? keep_query_results(id, handle, **fetched.query_results)
                                      : std::move(*fetched.query_results);
    if (!ran)
      manager_log()->warn("Failed to execute query for cell {}: {}", id.to_string(), ran.error());
  }
  return handle;
}

Result<std::vector<Uuid>> CellManager::execute_query_cell(const Uuid& id) {
  manager_log()->info("🔍 Executing query for cell {}", id.to_string());
  auto node = get_cell(id);
  if (!node) return base::fail(base::ErrorKind::not_found, "Cell {} not found", id.to_string());
  std::string content;
  {
    // The content is copied out under a short lock, so none is held during the server call or when
    // keep_query_results locks the node for writing.
    auto cell = (*node)->lock();
    if (!cell->is_query()) {
      return base::fail(base::ErrorKind::invalid, "Cell {} is not a Query cell", id.to_string());
    }
    content = cell->content();
  }
  auto query = QueryCellContent::from_json(content);
  if (!query) return std::move(query).take_error();
  manager_log()->info("Executing SQL: {}", query->sql);
  if (!api_client_) return api::no_api_client();
  auto results = api_client_->execute_query_sql(query->sql);
  if (!results) return std::move(results).take_error();
  return keep_query_results(id, *node, *results);
}

// Stores the results as the query's children, leaving out those already shown below another
// result. For results [P, C, D] with C anywhere under P, the list kept is [P, D], in the order the
// server gave.
Result<std::vector<Uuid>> CellManager::keep_query_results(const Uuid& id, const CellHandle& node,
                                                          const std::vector<Uuid>& results) {
  manager_log()->info("Query returned {} results", results.size());

  // A result inside another result's subtree is shown there already. The walk keeps a visited
  // set: results may contain the query itself or an ancestor of another result.
  const UuidSet result_set(results.begin(), results.end());
  UuidSet nested;
  UuidSet walked;
  for (const auto& result : results) {
    std::vector<Uuid> stack{result};
    while (!stack.empty()) {
      Uuid current = stack.back();
      stack.pop_back();
      // The running query's own children are the results being replaced: walking them would
      // make a query that finds itself drop its other results on every second run.
      if (current == id || !walked.insert(current).second) continue;
      // This loads cells that are not cached yet, so one run can bring whole subtrees into the
      // cache and run the queries found among them. A cell that cannot be loaded is passed over.
      auto current_node = get_cell(current);
      if (!current_node) continue;
      std::vector<Uuid> children = (*current_node)->lock()->get_children();
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        // A nested result is only marked, not pushed, because the outer loop walks from it in its
        // own turn. Other children are pushed, so a result several levels down is found too.
        if (result_set.count(*it)) {
          nested.insert(*it);
        } else {
          stack.push_back(*it);
        }
      }
    }
  }
  std::vector<Uuid> kept;
  for (const auto& result : results) {
    if (nested.count(result)) {
      manager_log()->debug("Filtering out cell {} because it appears in another result's subtree",
                           result.to_string());
    } else {
      kept.push_back(result);
    }
  }
  manager_log()->info("After deduplication: {} results (removed {} duplicates)", kept.size(),
                      results.size() - kept.size());
  // The node was unlocked during the walk, so its kind is checked again before the children are
  // replaced. If it cannot be locked at once, nothing is stored, but the caller still gets the
  // list.
  if (auto writing = node->try_lock_mut(); writing && (*writing)->is_query()) {
    (void)(*writing)->set_children(kept);
  }
  manager_log()->info("✅ Query executed successfully, {} results stored in memory", kept.size());
  return kept;
}

}  // namespace ulvane::backend
