// Loading whole trees into the cache: one request per tree instead of three per cell.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "src/backend/cell_manager.hpp"
#include "src/backend/log.hpp"

namespace ulvane::backend {

namespace {

// The siblings in chain order when their links alone decide it: one first child, no two
// naming the same previous sibling, every one reached from the first. Otherwise none, and the
// server's order (which places the rest by row) is asked for.
std::optional<std::vector<const CellRecord*>> clean_chain(
    const std::vector<const CellRecord*>& siblings) {
  // A tree lists each cell's children in their order: then each names the one before it.
  bool in_order = !siblings.empty() && !siblings.front()->previous_sibling_id;
  for (std::size_t i = 1; in_order && i < siblings.size(); ++i)
    in_order = siblings[i]->previous_sibling_id == siblings[i - 1]->id;
  if (in_order) return siblings;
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
  std::vector<const CellRecord*> ordered;
  ordered.reserve(siblings.size());
  for (const CellRecord* at = first; at && ordered.size() < siblings.size();) {
    ordered.push_back(at);
    auto next = next_of.find(at->id);
    at = next == next_of.end() ? nullptr : next->second;
  }
  if (ordered.size() != siblings.size()) return std::nullopt;
  return ordered;
}

bool is_link(const CellRecord& record) {
  return record.type.kind == CellType::Kind::Ref || record.type.kind == CellType::Kind::Embed;
}

}  // namespace

namespace {

// A root with at least this many children has its children's trees read side by side: one
// request for a large tree keeps the server's walk, the transfer and the parse of the whole
// reply in a row, while a reply per child lets them overlap.
constexpr std::size_t kSplitChildren = 32;
// Readers side by side, each with a connection of its own; the server walks their trees on its
// read pool.
constexpr std::size_t kReaders = 6;
// The cells a tree read ahead brings in before the page's first frame: more rows than the
// tallest window shows, so the rows that come in later are below it.
constexpr std::size_t kFirstScreenCells = 200;
// The cells brought in at a time after that, so frames go on between the slices.
constexpr std::size_t kSliceCells = 1000;

using Tree = Result<std::vector<CellRecord>>;
using ReadOne = std::function<void(const api::ApiClient&, std::size_t)>;

// What the readers of one read_side_by_side share. Each takes the next index not taken yet; a
// pool job that starts after every index is taken does nothing (it never touches `read`, which
// lives only as long as the caller waits), so the caller never waits for a pool thread busy
// with other work.
struct SideBySide {
  SideBySide(std::size_t n, const ReadOne& r) : count(n), read(&r) {}
  void run(const api::ApiClient& reader, const std::function<void()>& between = {}) {
    for (std::size_t i = next++; i < count; i = next++) {
      (*read)(reader, i);
      {
        std::lock_guard lock(mutex);
        ++done;
      }
      one_done.notify_all();
      if (between) between();
    }
  }
  // Until every read is done; with `between`, run after each read that ends meanwhile.
  void wait(const std::function<void()>& between = {}) {
    std::unique_lock lock(mutex);
    while (done != count) {
      const std::size_t seen = done;
      one_done.wait(lock, [&] { return done != seen; });
      if (!between) continue;
      lock.unlock();
      between();
      lock.lock();
    }
  }
  const std::size_t count;
  const ReadOne* read;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable one_done;
  std::size_t done = 0;
};

// `read(reader, i)` for every i < count, by the calling thread and up to kReaders - 1 jobs on
// `pool`, each with a copy of `client`. The calling thread runs `between` after each read of its
// own and, once none is left to take, after each read that ends while it waits for the others.
void read_side_by_side(kit::BackgroundExecutor& pool, std::size_t count,
                       const api::ApiClient& client, const ReadOne& read,
                       const std::function<void()>& between = {}) {
  auto shared = std::make_shared<SideBySide>(count, read);
  for (std::size_t r = 1; r < std::min(kReaders, count); ++r)
    pool.run([shared, reader = client] { shared->run(reader); });
  shared->run(client, between);
  shared->wait(between);
}

// A root whose tree is read in parts: its own record and its children, each child's tree a
// part. None when the root has few children or is a reference or an embed (whose children are
// another cell's): one tree request then.
struct SplitRoot {
  CellRecord record;
  std::vector<Uuid> children;
};
std::optional<SplitRoot> split_root(const api::ApiClient& client, const Uuid& root) {
  auto children = client.find_children(root);
  if (!children || children->size() < kSplitChildren) return std::nullopt;
  auto record = client.get_cell(root);
  if (!record || !*record || (*record)->type.kind != CellType::Kind::Content) return std::nullopt;
  return SplitRoot{std::move(**record), std::move(*children)};
}

}  // namespace

kit::BackgroundExecutor& CellManager::background_pool() {
  if (pool_) return *pool_;
  if (!own_pool_) own_pool_ = std::make_unique<kit::BackgroundExecutor>();
  return *own_pool_;
}

// A page's trees read ahead, part by part: a whole tree per root or, for one large root, its
// own record and then each child's tree. The reader fills the parts in any order; the main
// thread brings them in from the first, so the rows shown are always the first of the page.
struct CellManager::Arrival {
  std::mutex mutex;
  std::condition_variable changed;
  bool planned = false;  // `parts` and `part_roots` are final
  std::vector<std::optional<Tree>> parts;
  // The cell each part is the tree of; a large root's own record has the root.
  std::vector<Uuid> part_roots;
  // The children of a large root read in parts, as the server lists them.
  std::unordered_map<Uuid, std::vector<Uuid>> known;

  void give_up(const std::vector<Uuid>& roots, const std::string& why) {
    {
      std::lock_guard lock(mutex);
      if (!planned) {
        part_roots = roots;
        parts.resize(roots.size());
        planned = true;
      }
      for (auto& part : parts)
        if (!part) part = Tree(base::fail(base::ErrorKind::io, "reading ahead stopped: " + why));
    }
    changed.notify_all();
  }
  // Reads every part; `between` runs on the calling thread as read_side_by_side says.
  void read(kit::BackgroundExecutor& pool, const api::ApiClient& client,
            const std::vector<Uuid>& roots, const std::function<void()>& arrived,
            const std::function<void()>& between = {}) {
    std::optional<SplitRoot> split;
    if (roots.size() == 1) split = split_root(client, roots[0]);
    std::vector<Uuid> trees = split ? split->children : roots;
    const std::size_t first = split ? 1 : 0;
    {
      std::lock_guard lock(mutex);
      if (split) {
        part_roots.push_back(roots[0]);
        parts.emplace_back(Tree(std::vector<CellRecord>{std::move(split->record)}));
        known.emplace(roots[0], std::move(split->children));
      }
      part_roots.insert(part_roots.end(), trees.begin(), trees.end());
      parts.resize(part_roots.size());
      planned = true;
    }
    changed.notify_all();
    if (arrived) arrived();
    read_side_by_side(
        pool, trees.size(), client,
        [&](const api::ApiClient& reader, std::size_t i) {
          auto tree = reader.get_tree(trees[i]);
          {
            std::lock_guard lock(mutex);
            parts[first + i] = std::move(tree);
          }
          changed.notify_all();
          if (arrived) arrived();
        },
        between);
  }
};

CellManager::Trees CellManager::fetch_trees(kit::BackgroundExecutor& pool,
                                            const api::ApiClient& client,
                                            const std::vector<Uuid>& roots) {
  Arrival arrival;
  arrival.read(pool, client, roots, {});
  Trees parts;
  parts.reserve(arrival.parts.size());
  for (auto& part : arrival.parts) parts.push_back(std::move(*part));
  return parts;
}

struct CellManager::Reader::State {
  // Whether the job may read: not once its reader is dropped.
  bool begin() {
    std::lock_guard lock(mutex);
    begun = !dropped;
    return begun;
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ended_cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool begun = false, ended = false, dropped = false;
};

void CellManager::Reader::join() {
  if (!state_) return;
  {
    std::unique_lock lock(state_->mutex);
    state_->dropped = true;
    if (state_->begun) state_->ended_cv.wait(lock, [this] { return state_->ended; });
  }
  state_.reset();
}

void CellManager::prefetch_trees(std::vector<Uuid> roots, std::function<void()> arrived) {
  if (!api_client_ || roots.empty()) return;
  auto arrival = std::make_shared<Arrival>();
  auto reader = std::make_shared<Reader::State>();
  // On the prompt lane: the pool's threads may all be reading another page's trees still.
  auto& pool = background_pool();
  bool started = pool.run_prompt([&pool, client = *api_client_, roots, arrival, reader,
                                  arrived = std::move(arrived)] {
    if (!reader->begin()) return;
    try {
      arrival->read(pool, client, roots, arrived);
    } catch (const std::exception& e) {
      // The parts not read are left to get_cell; none is waited for in vain.
      arrival->give_up(roots, e.what());
      if (arrived) arrived();
    }
    reader->end();
  });
  // Without a thread for it, the load reads the trees itself.
  if (started) prefetch_ = Prefetch{std::move(roots), std::move(arrival), Reader(reader)};
}

bool CellManager::adopt_parts(std::size_t cells, bool wait) {
  if (!adopting_) return false;
  Arrival& arrival = *adopting_->arrival;
  std::vector<Tree> taken;
  {
    std::unique_lock lock(arrival.mutex);
    // The end of the run of arrived parts from the first not brought in yet that holds
    // `cells` cells, or of the whole run when it holds fewer; and whether it holds them.
    auto ready = [&] {
      std::size_t held = 0, end = parts_adopted_;
      while (end < arrival.parts.size() && arrival.parts[end] && held < cells) {
        if (*arrival.parts[end]) held += (*arrival.parts[end])->size();
        ++end;
      }
      return std::pair{end, held >= cells || end == arrival.parts.size()};
    };
    if (wait) arrival.changed.wait(lock, [&] { return arrival.planned && ready().second; });
    if (!arrival.planned) return false;
    for (std::size_t end = ready().first; parts_adopted_ < end; ++parts_adopted_)
      taken.push_back(std::move(*arrival.parts[parts_adopted_]));
  }
  if (taken.empty()) return false;
  // The parts from here on are still on their way: rows end where they begin.
  if (arriving_.empty() && parts_adopted_ < arrival.part_roots.size())
    for (std::size_t i = parts_adopted_; i < arrival.part_roots.size(); ++i)
      arriving_.insert(arrival.part_roots[i]);
  for (std::size_t i = parts_adopted_ - taken.size(); i < parts_adopted_; ++i)
    arriving_.erase(arrival.part_roots[i]);
  for (auto& tree : taken) {
    // A part that cannot be read is left to get_cell, which reports why.
    if (tree && !tree->empty()) adopt_tree(*tree, arrival.known);
  }
  if (parts_adopted_ == arrival.part_roots.size()) {
    arriving_.clear();
    adopting_.reset();
  }
  // The rows end somewhere else now, also when no cell came with the parts.
  note_cell_shape_change();
  return true;
}

bool CellManager::adopt_arrived_trees() {
  return adopt_parts(kSliceCells, false);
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
  // A prefetch of other roots would only hold stale trees by the time they are asked for.
  std::optional<Prefetch> prefetched = std::exchange(prefetch_, std::nullopt);
  if (wanted.empty()) return;
  if (prefetched && prefetched->roots == wanted) {
    // The first screen of rows now, the rest as it arrives.
    adopting_ = std::move(prefetched);
    parts_adopted_ = 0;
    adopt_parts(kFirstScreenCells, true);
    return;
  }
  read_and_adopt(wanted);
}

void CellManager::read_and_adopt(const std::vector<Uuid>& roots) {
  // The parts are read here and on the pool, and each is brought in, in order, while the rest
  // are still on their way. A reference or embed whose target comes in a later part is brought
  // in once every part is in.
  Arrival arrival;
  std::size_t adopted = 0;
  std::vector<Tree> with_links;
  auto bring_in = [&] {
    std::vector<Tree> taken;
    {
      std::lock_guard lock(arrival.mutex);
      for (; adopted < arrival.parts.size() && arrival.parts[adopted]; ++adopted)
        taken.push_back(std::move(*arrival.parts[adopted]));
    }
    for (auto& tree : taken) {
      // A part that cannot be read is left to get_cell, which reports why.
      if (!tree || tree->empty()) continue;
      adopt_tree(*tree, arrival.known);
      if (std::any_of(tree->begin(), tree->end(), [&](const CellRecord& record) {
            return is_link(record) && !cells_.count(record.id);
          }))
        with_links.push_back(std::move(tree));
    }
  };
  arrival.read(background_pool(), *api_client_, roots, {}, bring_in);
  bring_in();
  for (const auto& tree : with_links) adopt_tree(*tree, arrival.known);
  note_cell_shape_change();
}

void CellManager::adopt_tree(const std::vector<CellRecord>& tree,
                             const std::unordered_map<Uuid, std::vector<Uuid>>& known) {
  // Every cell of the tree had its children read with it, so the cells under a parent that
  // is in the tree are all its children. An embed's target comes with its subtree but
  // without its own parent's other children: such a cell is left to get_cell.
  std::unordered_map<Uuid, std::size_t> in_tree;
  std::unordered_map<Uuid, std::vector<const CellRecord*>> under;
  in_tree.reserve(tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) in_tree.emplace(tree[i].id, i);
  for (const auto& record : tree) {
    if (record.parent_id && in_tree.count(*record.parent_id))
      under[*record.parent_id].push_back(&record);
  }
  // Each record's place among its parent's children, by its index in the tree: whether the
  // parent's list has it, and the child after it there.
  struct Place {
    bool listed = false;
    std::optional<Uuid> next;
  };
  std::vector<Place> places(tree.size());
  auto place = [&](std::size_t index, const std::vector<Uuid>& ids, std::size_t at) {
    if (places[index].listed) return;
    places[index] = {true, at + 1 < ids.size() ? std::optional(ids[at + 1]) : std::nullopt};
  };
  // The server's order of a parent's children; a listed cell counts only where the tree puts
  // it too.
  auto place_listed = [&](const Uuid& parent, const std::vector<Uuid>& ids) {
    for (std::size_t at = 0; at < ids.size(); ++at) {
      auto found = in_tree.find(ids[at]);
      if (found != in_tree.end() && tree[found->second].parent_id == parent)
        place(found->second, ids, at);
    }
  };
  std::unordered_map<Uuid, std::vector<Uuid>> children;
  children.reserve(under.size() + known.size());
  // The known lists first: a large root's parts hold its children but not its record.
  for (const auto& [parent, ids] : known) {
    place_listed(parent, ids);
    children.emplace(parent, ids);
  }
  for (const auto& [parent, records] : under) {
    if (children.count(parent)) continue;
    if (auto ordered = clean_chain(records)) {
      std::vector<Uuid> ids;
      ids.reserve(ordered->size());
      for (const CellRecord* record : *ordered) ids.push_back(record->id);
      for (std::size_t at = 0; at < ordered->size(); ++at)
        place(static_cast<std::size_t>((*ordered)[at] - tree.data()), ids, at);
      children.emplace(parent, std::move(ids));
    } else if (auto listed = api_client_->find_children(parent)) {
      place_listed(parent, *listed);
      children.emplace(parent, std::move(*listed));
    }
  }

  cells_.reserve(cells_.size() + tree.size());

  std::vector<Uuid> queries;
  // Plain cells first, so a reference or embed finds its target among them. A node gets copies
  // of its record's text, tags, properties and child list, never the record's own buffers: those
  // were allocated in among the reply's parse, which is freed once the tree is in, and a cache
  // holding them would keep that freed memory split into thousands of pieces that every later
  // allocation (each frame's elements) has to sort through. The copies sit together.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t index = 0; index < tree.size(); ++index) {
      const CellRecord& record = tree[index];
      if (is_link(record) != (pass == 1) || cells_.count(record.id)) continue;
      const bool own_children = record.type.kind != CellType::Kind::Embed;
      auto listed = own_children ? children.find(record.id) : children.end();
      if (own_children && listed == children.end() && under.count(record.id)) continue;
      std::optional<Uuid> next;
      if (record.parent_id) {
        if (!places[index].listed) continue;  // an orphan: get_cell repairs it
        next = places[index].next;
      }

      Cell cell;
      if (is_link(record)) {
        auto target = record.ref_id ? cached(*record.ref_id) : std::nullopt;
        if (!target) continue;
        auto target_read = (*target)->try_lock();
        if (!target_read || !(*target_read)->is_content()) continue;
        target_read.reset();
        cell = record.type.kind == CellType::Kind::Ref
                   ? Cell::reference(record.id, *target, record.tags, record.properties,
                                     record.parent_id, record.previous_sibling_id)
                   : Cell::embed(record.id, *target, record.parent_id, record.previous_sibling_id);
      } else {
        cell = Cell::make(record.id, record.type, record.content, record.tags, record.properties,
                          record.parent_id, record.previous_sibling_id);
      }
      if (listed != children.end()) (void)cell.set_children(listed->second);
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

}  // namespace ulvane::backend
