// Loading whole trees into the cache: one request per tree instead of three per cell.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "src/backend/cell_manager.hpp"
#include "src/backend/log.hpp"

namespace ulvane::backend {

namespace {

// The siblings in chain order when their links alone decide it: one first child, no two
// naming the same previous sibling, every one reached from the first. Otherwise none, and the
// server's order (which places the rest by row) is asked for.
std::optional<std::vector<Uuid>> clean_chain(const std::vector<const CellRecord*>& siblings) {
  const CellRecord* first = nullptr;
  std::unordered_map<Uuid, const CellRecord*> next_of;
  next_of.reserve(siblings.size());
  for (const CellRecord* record : siblings) {
    if (!record->previous_sibling_id) {
      if (first) return std::nullopt;
      first = record;
    } else if (!next_of.emplace(*record->previous_sibling_id, record).second) {
      return std::nullopt;
    }
  }
  std::vector<Uuid> ordered;
  ordered.reserve(siblings.size());
  for (const CellRecord* at = first; at && ordered.size() < siblings.size();) {
    ordered.push_back(at->id);
    auto next = next_of.find(at->id);
    at = next == next_of.end() ? nullptr : next->second;
  }
  if (ordered.size() != siblings.size()) return std::nullopt;
  return ordered;
}

bool is_link(const CellRecord& record) {
  return record.type.kind == CellType::Kind::Ref || record.type.kind == CellType::Kind::Embed;
}

// The trees of a page's roots, read by the calling thread and by pool jobs together. Each reader
// takes the next root not taken yet; a job that starts after every root is taken does nothing,
// so the caller never waits for a pool thread busy with other work.
struct TreeReads {
  explicit TreeReads(std::vector<Uuid> wanted)
      : roots(std::move(wanted)),
        trees(roots.size(), Result<std::vector<CellRecord>>(std::vector<CellRecord>{})) {}

  void read(const api::ApiClient& client) {
    for (std::size_t i = next++; i < roots.size(); i = next++) {
      auto tree = client.get_tree(roots[i]);
      std::lock_guard lock(mutex);
      trees[i] = std::move(tree);
      if (++read_count == roots.size()) all_read.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mutex);
    all_read.wait(lock, [this] { return read_count == roots.size(); });
  }

  const std::vector<Uuid> roots;
  std::vector<Result<std::vector<CellRecord>>> trees;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_read;
  std::size_t read_count = 0;
};

}  // namespace

kit::BackgroundExecutor& CellManager::background_pool() {
  if (pool_) return *pool_;
  if (!own_pool_) own_pool_ = std::make_unique<kit::BackgroundExecutor>();
  return *own_pool_;
}

std::vector<Result<std::vector<CellRecord>>> CellManager::fetch_trees(
    const std::vector<Uuid>& roots) {
  if (roots.size() == 1) {
    std::vector<Result<std::vector<CellRecord>>> trees;
    trees.push_back(api_client_->get_tree(roots[0]));
    return trees;
  }
  // A page's roots are read side by side, each reader with a connection of its own; the server
  // walks them on its read pool.
  constexpr std::size_t kReaders = 4;
  auto reads = std::make_shared<TreeReads>(roots);
  for (std::size_t r = 1; r < std::min(kReaders, roots.size()); ++r)
    background_pool().run([reads, client = *api_client_] { reads->read(client); });
  reads->read(*api_client_);
  reads->wait();
  return std::move(reads->trees);
}

void CellManager::load_trees(const std::vector<Uuid>& roots) {
  if (!api_client_) return;
  // Each tree is asked for once while its root stays cached: what it could not bring in comes
  // through get_cell.
  std::vector<Uuid> wanted;
  for (const auto& root : roots) {
    if (!trees_loaded_.insert(root).second) continue;
    if (auto node = cached(root)) {
      auto children = (*node)->lock()->get_children();
      if (std::all_of(children.begin(), children.end(),
                      [&](const Uuid& child) { return cached(child).has_value(); }))
        continue;
    }
    wanted.push_back(root);
  }
  if (wanted.empty()) return;
  auto trees = fetch_trees(wanted);
  for (auto& tree : trees) {
    // A tree that cannot be read is left to get_cell, which reports why.
    if (!tree || tree->empty()) continue;

    // Every cell of the tree had its children read with it, so the cells under a parent that
    // is in the tree are all its children. An embed's target comes with its subtree but
    // without its own parent's other children: such a cell is left to get_cell.
    std::unordered_map<Uuid, const CellRecord*> in_tree;
    std::unordered_map<Uuid, std::vector<const CellRecord*>> under;
    in_tree.reserve(tree->size());
    for (const auto& record : *tree) in_tree.emplace(record.id, &record);
    for (const auto& record : *tree) {
      if (record.parent_id && in_tree.count(*record.parent_id))
        under[*record.parent_id].push_back(&record);
    }
    std::unordered_map<Uuid, std::vector<Uuid>> children;
    children.reserve(under.size());
    for (const auto& [parent, records] : under) {
      if (auto ordered = clean_chain(records)) {
        children.emplace(parent, std::move(*ordered));
      } else if (auto listed = api_client_->find_children(parent)) {
        children.emplace(parent, std::move(*listed));
      }
    }

    std::vector<Uuid> queries;
    // Plain cells first, so a reference or embed finds its target among them.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& record : *tree) {
        if (is_link(record) != (pass == 1) || cached(record.id)) continue;
        const bool own_children = record.type.kind != CellType::Kind::Embed;
        if (own_children && under.count(record.id) && !children.count(record.id)) continue;
        std::optional<Uuid> next;
        if (record.parent_id) {
          auto siblings = children.find(*record.parent_id);
          if (siblings == children.end()) continue;
          const auto& ids = siblings->second;
          auto at = std::find(ids.begin(), ids.end(), record.id);
          if (at == ids.end()) continue;  // an orphan: get_cell repairs it
          if (at + 1 != ids.end()) next = *(at + 1);
        }

        Cell cell;
        if (is_link(record)) {
          auto target = record.ref_id ? cached(*record.ref_id) : std::nullopt;
          if (!target) continue;
          auto target_read = (*target)->try_lock();
          if (!target_read || !(*target_read)->is_content()) continue;
          target_read.reset();
          cell =
              record.type.kind == CellType::Kind::Ref
                  ? Cell::reference(record.id, *target, record.tags, record.properties,
                                    record.parent_id, record.previous_sibling_id)
                  : Cell::embed(record.id, *target, record.parent_id, record.previous_sibling_id);
        } else {
          cell = Cell::make(record.id, record.type, record.content, record.tags, record.properties,
                            record.parent_id, record.previous_sibling_id);
        }
        if (own_children) {
          if (auto listed = children.find(record.id); listed != children.end()) {
            for (const auto& child : listed->second) (void)cell.add_child(child);
          }
        }
        cell.next_sibling_id = next;
        if (cell.is_query()) queries.push_back(record.id);
        adopt(record.id, std::move(cell));
      }
    }
    // Queries run once their tree is in, as a load runs them once the cell is.
    for (const auto& id : queries) {
      auto ran = execute_query_cell(id);
      if (!ran)
        manager_log()->warn("Failed to execute query for cell {}: {}", id.to_string(), ran.error());
    }
  }
}

}  // namespace ulvane::backend
