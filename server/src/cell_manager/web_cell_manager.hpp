#pragma once
// The server's one way into the cell database. Every write takes the writer mutex, runs one or
// two cell-store functions on the one read-write connection and releases it, so all writes are
// serialised on that connection. Reads run on a small pool of read-only connections beside it
// (the database is in WAL mode, so readers see every committed write and never wait on the
// writer); a database that lives in memory has no second connection, and its reads take the
// writer's.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "server/src/cell_manager/worker_pool.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/batch.hpp"
#include "server/src/queries/blobs.hpp"
#include "server/src/queries/cells_convert.hpp"
#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/query_sql.hpp"
#include "server/src/result.hpp"
#include "server/src/types/batch.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/types/properties.hpp"
#include "server/src/types/search.hpp"

namespace ulv_server::cell_manager {

using queries::Blob;

inline const std::string kCellManagerTarget = "ulv_server::cell_manager";

class WebCellManager {
 public:
  // Opens (creating when missing) the database file and prepares its schema.
  static Result<WebCellManager> open(const std::string& db_path);

  // Runs `work(db::Connection&)`, which returns a Result, under the connection mutex. The
  // mutex is released on every path. An exception thrown by the work is turned into an error,
  // any transaction it left open is rolled back, and the service goes on serving. The work must
  // not call back into the service (the mutex is not recursive).
  template <typename F>
  auto run(F&& work) const -> std::invoke_result_t<F, db::Connection&> {
    std::lock_guard lock(shared_->mutex);
    return guarded(shared_->connection, std::forward<F>(work));
  }

  // Runs `work(db::Connection&)` on a read-only connection, in parallel with other reads and
  // with the writer. The work must only read; all its statements see one snapshot (one read
  // transaction), so a write committed meanwhile is seen entirely or not at all. Errors and
  // exceptions as in run().
  template <typename F>
  auto read(F&& work) const -> std::invoke_result_t<F, db::Connection&> {
    auto snapshot = [&](db::Connection& c) { return in_snapshot(c, std::forward<F>(work)); };
    if (auto* light = inline_connection()) return guarded(*light, snapshot);
    if (shared_->readers.empty()) return run(std::forward<F>(work));
    ReaderLease lease(*shared_);
    return guarded(*lease.connection, snapshot);
  }

  // The same for work that runs one statement, which sees one snapshot by itself: no
  // transaction around it (for a single-row read, BEGIN and COMMIT cost as much as the read).
  template <typename F>
  auto read_statement(F&& work) const -> std::invoke_result_t<F, db::Connection&> {
    if (auto* light = inline_connection()) return guarded(*light, std::forward<F>(work));
    if (shared_->readers.empty()) return run(std::forward<F>(work));
    ReaderLease lease(*shared_);
    return guarded(*lease.connection, std::forward<F>(work));
  }

  // The same for a search: on the one connection that maps the database file when it is free
  // (a search reads rows all over the file; mapped, a page costs no copy and no system call),
  // else as read() does. Only one connection maps the file, so the process's resident memory
  // counts the file once however many connections read it.
  template <typename F>
  auto search_read(F&& work) const -> std::invoke_result_t<F, db::Connection&> {
    if (!inline_connection() && shared_->searcher) {
      std::unique_lock lock(shared_->searcher_mutex, std::try_to_lock);
      if (lock.owns_lock()) {
        return guarded(*shared_->searcher,
                       [&](db::Connection& c) { return in_snapshot(c, std::forward<F>(work)); });
      }
    }
    return read(std::forward<F>(work));
  }

  // Runs `body()` on the calling thread with its reads on a connection of their own, for a
  // caller that must not block (an I/O thread): no connection is waited for, a locked database
  // is not waited for, and a read that runs longer than a light one is cut off. True when the
  // body ran to its end so; false when it did not run or was cut off, and whatever it got is
  // then to be thrown away and the work sent to a reader thread. The body must only read.
  template <typename F>
  bool read_inline(F&& body) const {
    InlineLease lease(*shared_);
    if (!lease.reader) return false;
    std::forward<F>(body)();
    return !lease.cut_off();
  }

  // Where callers that must not block (the HTTP server's I/O threads) send database work:
  // `post` queues `task()` for the service's one writer thread, `post_read` for its reader
  // threads. The task calls the service itself (through a copy it holds).
  template <typename F>
  void post(F&& task) const {
    shared_->pool->post(std::forward<F>(task));
  }
  template <typename F>
  void post_read(F&& task) const {
    shared_->read_pool->post(std::forward<F>(task));
  }
  // The same, refused (false) when `limit` reads are waiting already.
  template <typename F>
  bool try_post_read(F&& task, std::size_t limit) const {
    return shared_->read_pool->try_post(std::forward<F>(task), limit);
  }

  // ---- Reading and writing cells ----
  // Each runs the cell-store function of the same name (get_cell: get_cell_record, get_tree:
  // get_cell_tree, create_cell: create_markdown_cell) and returns its result unchanged.

  Result<std::optional<types::CellRecord>> get_cell(const base::Uuid& id) const;
  Result<std::vector<types::CellRecord>> get_tree(const base::Uuid& id) const;
  Result<std::vector<base::Uuid>> find_children(const base::Uuid& parent_id) const;
  Result<std::vector<types::CellRecord>> get_root_cells() const;
  Result<bool> is_embed_node(const base::Uuid& id) const;
  Result<queries::CreatedCell> create_cell(const std::string& content,
                                           const std::optional<base::Uuid>& parent_id,
                                           const std::optional<base::Uuid>& previous_sibling_id,
                                           const std::optional<std::string>& creator) const;
  Result<std::size_t> save_cell_records(const std::vector<types::CellRecord>& records) const;
  // The record after the change; none (without a read) when no live cell was changed.
  Result<std::optional<types::CellRecord>> update_cell(const base::Uuid& id,
                                                       const std::string& content) const;
  Result<std::optional<types::CellRecord>> update_cell_properties(
      const base::Uuid& id, const std::optional<std::vector<std::string>>& tags,
      const std::optional<types::Properties>& properties) const;
  Result<bool> mark_cell_read(const base::Uuid& id) const;

  // ---- Further operations ----
  // Declared here, defined beside them in their own source; each follows the same frame
  // through run().
  // Moving, deleting, restoring and converting cells.
  Result<std::vector<base::Uuid>> move_cell(
      const base::Uuid& id, const std::optional<base::Uuid>& new_parent_id,
      const std::optional<base::Uuid>& new_previous_sibling_id) const;
  Result<bool> delete_cell(const base::Uuid& id) const;
  Result<std::vector<base::Uuid>> delete_cell_recursive(const base::Uuid& id) const;
  Result<std::vector<base::Uuid>> delete_cell_and_update_siblings(const base::Uuid& id) const;
  Result<queries::RestoreResult> restore_cell_recursive(const base::Uuid& id) const;
  Result<queries::ConvertResult> convert_to_embed(const base::Uuid& id) const;
  Result<queries::ConvertResult> convert_to_reference(const base::Uuid& id) const;

  // Searching, recent cells and tags. The search-type word goes through SearchType::from_str.
  Result<std::vector<types::CellRecord>> search(const std::string& query, uint64_t limit,
                                                uint64_t offset) const;
  Result<std::vector<types::SearchResultItem>> search_with_type(const std::string& query,
                                                                const std::string& search_type,
                                                                uint64_t limit, uint64_t offset,
                                                                bool deleted) const;
  Result<std::vector<types::SearchResultItem>> search_with_breadcrumb(
      const std::string& query, const std::string& search_type, uint64_t limit, uint64_t offset,
      bool deleted) const;
  Result<std::vector<types::SearchResultItem>> get_recent_cells_for_completion(
      uint64_t limit, const std::optional<std::string>& since,
      const std::optional<std::string>& until) const;
  Result<std::vector<types::SearchResultItem>> get_recent_cells_with_breadcrumb(
      uint64_t limit, const std::optional<std::string>& since,
      const std::optional<std::string>& until) const;
  Result<std::vector<types::SearchResultItem>> get_recent_todos_changed(
      const std::optional<std::string>& since, const std::optional<std::string>& until,
      uint64_t limit) const;
  Result<std::vector<types::SearchResultItem>> get_recent_todos_with_breadcrumb(
      const std::optional<std::string>& since, const std::optional<std::string>& until,
      uint64_t limit) const;
  Result<std::vector<std::string>> get_all_unique_tags() const;

  // Query cells and batches. A query cell runs on a connection of its own, not on a reader.
  Result<std::vector<base::Uuid>> execute_query_sql(
      const std::string& sql, const queries::QuerySqlLimits& limits = {}) const;
  Result<std::vector<queries::BatchOpResult>> execute_batch(
      const std::vector<types::BatchOperation>& operations,
      const std::optional<std::string>& creator) const;

  // Pages and folders.
  Result<std::vector<types::PageRecord>> list_pages() const;
  Result<base::Uuid> create_page(const std::string& title,
                                 const std::optional<base::Uuid>& folder_id) const;
  Result<void> rename_page(const base::Uuid& id, const std::string& title) const;
  Result<void> move_page(const base::Uuid& id, const std::optional<base::Uuid>& folder_id) const;
  Result<void> delete_page(const base::Uuid& id) const;
  Result<std::vector<types::FolderRecord>> list_folders() const;
  Result<base::Uuid> create_folder(const std::string& name,
                                   const std::optional<base::Uuid>& parent_id) const;

  // Page roots and unread state.
  Result<std::vector<queries::PageTreeEntry>> get_page_tree(const base::Uuid& page_id) const;
  Result<std::vector<base::Uuid>> get_page_roots(const base::Uuid& page_id) const;
  Result<void> add_page_root(const base::Uuid& page_id, const base::Uuid& root_id) const;
  Result<bool> remove_page_root(const base::Uuid& page_id, const base::Uuid& root_id) const;
  Result<std::vector<queries::PageUnreadCount>> page_unread_counts() const;
  Result<std::vector<base::Uuid>> page_unread_cells(const base::Uuid& page_id) const;
  Result<int64_t> mark_page_read(const base::Uuid& page_id) const;

  // Application data.
  Result<std::optional<nlohmann::ordered_json>> get_app_data(const std::string& key) const;
  Result<void> save_app_data(const std::string& key, const nlohmann::ordered_json& value) const;
  Result<bool> delete_app_data(const std::string& key) const;

  // The bytes and MIME type of an image blob; none when no row has the id.
  Result<std::optional<Blob>> get_blob(const base::Uuid& id) const;

 private:
  // Runs the work on the connection; an exception becomes an error, and a transaction the work
  // left open is rolled back.
  template <typename F>
  static auto guarded(db::Connection& conn, F&& work) -> std::invoke_result_t<F, db::Connection&> {
    try {
      return std::forward<F>(work)(conn);
    } catch (const std::exception& e) {
      roll_back(conn);
      return fail("operation failed: {}", e.what());
    } catch (...) {
      roll_back(conn);
      return fail("operation failed: unknown exception");
    }
  }
  static void roll_back(db::Connection& conn);

  // Runs the work in one read transaction. BEGIN and COMMIT come from the connection's cache
  // of compiled statements: a light read costs little more than its own statements.
  template <typename F>
  static auto in_snapshot(db::Connection& conn, F&& work)
      -> std::invoke_result_t<F, db::Connection&> {
    auto begun = conn.execute("BEGIN");
    if (!begun.ok()) return std::move(begun).take_error();
    auto result = std::forward<F>(work)(conn);
    auto committed = conn.execute("COMMIT");
    if (!committed.ok()) {
      roll_back(conn);
      if (result.ok()) return std::move(committed).take_error();
    }
    return result;
  }

  // A read-only connection for reads run on the caller's thread, with a step budget.
  struct InlineReader {
    db::Connection connection;
    int budget_left = 0;  // progress callbacks left before the read is cut off
    bool cut_off = false;
  };

  struct Shared {
    Shared(db::Connection conn, std::vector<db::Connection> read_connections,
           std::vector<db::Connection> inline_connections);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    std::mutex mutex;
    db::Connection connection;
    std::unique_ptr<WorkerPool> pool;

    // The read-only connections; `idle` holds those not in use.
    std::vector<db::Connection> readers;
    std::mutex readers_mutex;
    std::condition_variable reader_returned;
    std::vector<db::Connection*> idle;
    std::unique_ptr<WorkerPool> read_pool;

    // The read-only connection that maps the file, for searches; none for a private database.
    std::optional<db::Connection> searcher;
    std::mutex searcher_mutex;

    // Each thread that reads inline keeps the one it took first, so taking it needs no lock;
    // threads past the count have none.
    std::vector<std::unique_ptr<InlineReader>> inline_readers;
    std::atomic<std::size_t> inline_taken{0};
    const std::uint64_t generation;  // tells this service from an earlier one at its address
  };

  // Takes this thread's inline reader (none when the thread has none, or is reading inline
  // already) and makes it the connection of this thread's reads of this service while it lives.
  class InlineLease {
   public:
    explicit InlineLease(Shared& shared);
    ~InlineLease();
    InlineLease(const InlineLease&) = delete;
    InlineLease& operator=(const InlineLease&) = delete;
    bool cut_off() const { return reader && reader->cut_off; }

    InlineReader* reader = nullptr;

   private:
    Shared& shared_;
  };

  // This thread's inline connection for this service, when a lease is held.
  db::Connection* inline_connection() const;

  // Holds one idle read-only connection for its lifetime, waiting for one when all are in use.
  class ReaderLease {
   public:
    explicit ReaderLease(Shared& shared);
    ~ReaderLease();
    ReaderLease(const ReaderLease&) = delete;
    ReaderLease& operator=(const ReaderLease&) = delete;

    db::Connection* connection;

   private:
    Shared& shared_;
  };

  explicit WebCellManager(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Copies share the one connection and its mutex.
  std::shared_ptr<Shared> shared_;
};

}  // namespace ulv_server::cell_manager
