#pragma once
// The desktop's single source of cell nodes: a cache filled on demand from the server, and
// every change written back through the API. A change of one cell's data goes to the cached
// node and is saved at once; a structural change goes to the server first and the cache is
// brought in step from the server's answer. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kit/executor.hpp"
#include "src/api/client.hpp"
#include "src/backend/cell.hpp"
#include "src/backend/path.hpp"
#include "src/backend/read_marker.hpp"

namespace ulvane::backend {

using UuidSet = std::unordered_set<Uuid>;

// What create_cell makes: a Markdown or image content cell (the text, or the blob id as
// text), or an embed or reference of the given target.
struct NewCellKind {
  enum class Kind { Markdown, Image, Embed, Ref };
  Kind kind = Kind::Markdown;
  std::string text;
  Uuid target;

  static NewCellKind markdown(std::string text) { return {Kind::Markdown, std::move(text), {}}; }
  static NewCellKind image(std::string blob_id) { return {Kind::Image, std::move(blob_id), {}}; }
  static NewCellKind embed(const Uuid& target) { return {Kind::Embed, {}, target}; }
  static NewCellKind ref(const Uuid& target) { return {Kind::Ref, {}, target}; }
};

// Where move_cell_to_position puts a cell: beside the cell `id` (Before, After) or at an end of
// its children (FirstChild, LastChild).
struct MovePosition {
  enum class Kind { Before, After, FirstChild, LastChild };
  Kind kind = Kind::Before;
  Uuid id;

  std::string debug() const;
};

class CellManager {
 public:
  CellManager() { note_cell_change(); }
  CellManager(const CellManager&) = delete;
  CellManager& operator=(const CellManager&) = delete;

  void set_api_client(api::ApiClient client);
  // The pool that reads a page's trees side by side and sends the read marks: the App's, for
  // the manager the program holds. Without one the manager starts a pool of its own when it
  // first needs one.
  void set_background_pool(kit::BackgroundExecutor& pool) { pool_ = &pool; }
  const api::ApiClient* api_client() const { return api_client_ ? &*api_client_ : nullptr; }

  // Cache and loading.
  std::optional<CellHandle> get_cell(const Uuid& id,
                                     std::source_location where = std::source_location::current());
  // As get_cell, but the failure keeps its kind: not_found only when the server has no such cell.
  Result<CellHandle> find_cell(const Uuid& id);
  std::optional<std::string> get_cell_content(const Uuid& id);
  std::optional<CellHandle> refetch_cell(const Uuid& id);

  // refetch_cell in three steps, so the server is read off the main thread: begin_refetch
  // (main thread) notes what the cache holds of the cell, fetch_refetch (any thread, with a
  // client of its own) reads the server, apply_refetch (main thread) brings the cache in step.
  // The fetched form is older than any change the cache took after begin_refetch: apply only
  // while refetch_base_unchanged, else read again.
  struct CellStamp {
    CellRecord record;
    std::vector<Uuid> children;
    std::optional<Uuid> next_sibling_id;
    friend bool operator==(const CellStamp&, const CellStamp&) = default;
  };
  struct RefetchRequest {
    Uuid id;
    std::optional<CellStamp> base;  // none: the cell was not cached
  };
  struct FetchedCell {
    RefetchRequest request;
    std::optional<base::Error> error;  // the cell could not be read
    std::optional<CellRecord> record;  // none without an error: the server has no such cell
    std::optional<std::vector<Uuid>> children;  // its children, unless an embed
    std::optional<std::vector<Uuid>> siblings;  // its parent's children, when it has a parent
    std::optional<Result<std::vector<Uuid>>> query_results;  // a query cell's run
  };
  RefetchRequest begin_refetch(const Uuid& id) const;
  static FetchedCell fetch_refetch(const api::ApiClient& client, RefetchRequest request);
  bool refetch_base_unchanged(const RefetchRequest& request) const;
  std::optional<CellHandle> apply_refetch(FetchedCell fetched);
  Result<std::vector<Uuid>> execute_query_cell(const Uuid& id);
  // Sends the records in one request; once it has succeeded, each cell is marked read off the
  // UI thread (a failed mark is only logged).
  Result<void> save_records(const std::vector<CellRecord>& records);
  // Returns once every read mark of the saves so far has been answered: whoever reads the
  // unread state from the database calls it first.
  void wait_for_read_marks() { read_marker_.wait_idle(); }
  // Brings the trees under `roots` into the cache with one request per root not cached yet,
  // as loading them cell by cell would. Cells it cannot build from the trees alone are left to
  // get_cell.
  void load_trees(const std::vector<Uuid>& roots);
  // Starts reading the trees under `roots` on the pool's prompt lane, for the load_trees of the
  // same roots that follows (start-up reads the last page's trees while it makes the window).
  // The trees come in parts (a whole tree per root, or a large root's own record and then each
  // child's tree): that load brings in the parts of a first screen of rows and leaves the rest
  // to adopt_arrived_trees. `arrived` is called on the reading thread after each part.
  void prefetch_trees(std::vector<Uuid> roots, std::function<void()> arrived = {});
  // Brings into the cache, in the trees' order, a slice of the parts read ahead that have
  // arrived since (call it again while it answers true); false when nothing changed. Only
  // once their load_trees has run.
  bool adopt_arrived_trees();
  // True for a cell whose part of a tree read ahead has not been brought in yet, also when the
  // cell itself was loaded meanwhile (a page's roots are, as its editor is made): its tree and
  // the cells after it among its siblings are still on their way.
  bool arriving(const Uuid& id) const { return !arriving_.empty() && arriving_.count(id); }
  using Trees = std::vector<Result<std::vector<CellRecord>>>;
  // The trees under `roots` in the parts load_trees reads them in (a whole tree per root, or a
  // large root's own record and then each child's tree), in their order, read side by side
  // through `client` by the calling thread and jobs on `pool`; no cache is involved.
  static Trees fetch_trees(kit::BackgroundExecutor& pool, const api::ApiClient& client,
                           const std::vector<Uuid>& roots);
  // The cached node, without loading.
  std::optional<CellHandle> cached(const Uuid& id) const;
  std::size_t cache_size() const { return cells_.size(); }
  // Moves on every change to the cached cells, their links and children, and to the cache
  // itself; equal counts mean that nothing built from the cache is out of date.
  std::uint64_t generation() const { return cell_changes(); }
  // Moves with the changes among those that can alter the tree's shape (see cell_shape_changes).
  std::uint64_t shape_generation() const { return cell_shape_changes(); }
  void for_each_cached(const std::function<void(const Uuid&, const CellHandle&)>& fn) const;

  // Creation and page roots.
  Result<void> add_page_root(const Uuid& page_id, const Uuid& root_cell_id);
  Result<bool> remove_page_root(const Uuid& page_id, const Uuid& root_cell_id);
  Result<CellHandle> create_cell(const NewCellKind& kind, std::optional<Uuid> parent_id,
                                 std::optional<Uuid> previous_sibling_id);
  Result<CellHandle> create_embed_cell(const Uuid& target, std::optional<Uuid> parent_id,
                                       std::optional<Uuid> previous_sibling_id);

  // Data of one cell.
  Result<void> update_cell_content(const Uuid& id, std::string text);
  Result<void> update_cell_tags(const Uuid& id, std::vector<std::string> tags);
  Result<void> set_task_status(const Uuid& id, TaskStatus status);
  Result<void> clear_task_status(const Uuid& id);
  Result<void> cycle_task_status(const Uuid& id);
  Result<void> set_task_priority(const Uuid& id, TaskPriority priority);
  Result<void> clear_task_priority(const Uuid& id);
  Result<void> toggle_mark(const Uuid& id);
  Result<void> set_dependencies(const Uuid& id, std::vector<Uuid> depends_on);
  std::uint64_t blocked_by_count(const Uuid& id) const;

  // Structure.
  Result<void> move_cell_up(const Uuid& id);
  Result<void> move_cell_down(const Uuid& id);
  Result<void> move_cell_to_position(const Uuid& id, const MovePosition& position);
  Result<void> detach_cell(const Uuid& id);
  Result<void> delete_cell(const Uuid& id);
  Result<void> delete_cell_recursive(const Uuid& id);
  // Brings a deleted cell and its deleted descendants back into their old place.
  Result<void> restore_cell(const Uuid& id);
  Result<Uuid> convert_to_embed(const Uuid& id);
  Result<Uuid> convert_to_reference(const Uuid& id);
  Result<void> convert_to_query_cell(const Uuid& id, std::optional<std::string> sql);

  // Application data and the focus window's roots.
  Result<std::optional<std::string>> load_app_data(const std::string& key);
  Result<void> save_app_data(const std::string& key, const std::string& text);
  Result<void> delete_app_data(const std::string& key);
  Result<std::vector<std::vector<Uuid>>> load_focus_window_root_paths();
  Result<void> save_focus_window_root_paths(const std::vector<std::vector<Uuid>>& paths);
  void refresh_query_cells();

 private:
  Result<CellHandle> load_cell(const Uuid& id, UuidSet& visited);
  // apply_refetch for a cell not in the cache.
  std::optional<CellHandle> adopt_fetched(FetchedCell& fetched);
  // A query's results as its children, less those inside another result's subtree.
  Result<std::vector<Uuid>> keep_query_results(const Uuid& id, const CellHandle& node,
                                               const std::vector<Uuid>& results);
  Result<void> apply_and_save(const Uuid& id, bool redirect, void (*change)(Cell&, const void*),
                              const void* argument);
  Result<Uuid> neighbour_for_swap(const Uuid& id, int step);
  Result<void> swap_with_sibling(const Uuid& a, const Uuid& b);
  // A place in a sibling chain; no parent is the root level.
  struct Place {
    std::optional<Uuid> parent;
    std::optional<Uuid> previous;
  };
  void follow_move(const Uuid& id, const Place& from, const Place& to,
                   const std::vector<Uuid>& affected);
  Result<void> delete_with(const Uuid& id, bool recursive);
  Result<Uuid> convert_with(const Uuid& id, bool embed);
  // Brings the cached ones among `ids` in step with the server after a structural change.
  void refetch_cached(const std::vector<Uuid>& ids);
  // Reads the parent's child order from the server and refetches the known children whose
  // links no longer match it: some chain repairs are not reported among the changed cells.
  void refresh_siblings(const Uuid& parent_id);

  // A reference or embed holds its target's node, so a node may live on after it left the
  // cache. Such a node is refilled when its cell is loaded again instead of being replaced:
  // one node per cell, or an edit through the holder would save the stale copy's links.
  CellHandle adopt(const Uuid& id, Cell cell);
  void release(const Uuid& id);
  // The node of `id` in the cache or, out of it, still held by another node.
  std::optional<CellHandle> known(const Uuid& id) const;

  // Keeps query_ids_ in step with an entry that came, changed kind or left.
  void note_kind(const Uuid& id, const Cell& cell);

  std::optional<api::ApiClient> api_client_;
  // A copy of api_client_ for the read marks, with a connection of its own.
  std::shared_ptr<const api::ApiClient> mark_client_;
  std::unordered_map<Uuid, CellHandle> cells_;
  std::unordered_map<Uuid, std::weak_ptr<CellSlot>> released_;
  // The cached query cells, so a data change re-runs them without scanning the cache.
  UuidSet query_ids_;
  // Roots whose trees load_trees asked for.
  UuidSet trees_loaded_;
  kit::BackgroundExecutor& background_pool();
  kit::BackgroundExecutor* pool_ = nullptr;
  std::unique_ptr<kit::BackgroundExecutor> own_pool_;
  // After the pool: a read ahead still running uses it until its reader is dropped.
  struct Arrival;
  // The reader of a read ahead, a job on the pool's prompt lane. Dropped, it waits for the job
  // when the job has begun, and keeps it from reading when it has not.
  class Reader {
   public:
    struct State;
    explicit Reader(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Reader(Reader&& other) noexcept : state_(std::move(other.state_)) {}
    Reader& operator=(Reader&& other) noexcept {
      if (this != &other) {
        join();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Reader() { join(); }

   private:
    void join();
    std::shared_ptr<State> state_;
  };
  struct Prefetch {
    std::vector<Uuid> roots;
    std::shared_ptr<Arrival> arrival;
    Reader reader;
  };
  std::optional<Prefetch> prefetch_;
  // The read ahead whose parts are being brought in, once its load_trees has run.
  std::optional<Prefetch> adopting_;
  // Part roots of `adopting_` not brought in yet.
  UuidSet arriving_;
  // The parts of `adopting_` brought in, from its first.
  std::size_t parts_adopted_ = 0;
  // Builds the cache's nodes from one tree's records. `known` gives the children of cells
  // outside these records (a large root read in parts) where they hang.
  void adopt_tree(const std::vector<CellRecord>& tree,
                  const std::unordered_map<Uuid, std::vector<Uuid>>& known);
  // Reads the trees under `roots` as fetch_trees does and brings each part in as it arrives.
  void read_and_adopt(const std::vector<Uuid>& roots);
  // Brings in the arrived parts of `adopting_` from parts_adopted_ on, in order, until they
  // hold `cells` cells; with `wait`, once that many (or all parts) have arrived.
  bool adopt_parts(std::size_t cells, bool wait);
  // Last: its destructor waits for marks still being sent on the pool.
  ReadMarker read_marker_;
};

// The server's form of a node; a reference or embed names its target.
CellRecord cell_to_record(const Cell& cell);

}  // namespace ulvane::backend
