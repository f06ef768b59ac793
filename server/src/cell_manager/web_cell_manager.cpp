#include "server/src/cell_manager/web_cell_manager.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <sqlite3.h>

#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/log.hpp"
#include "server/src/queries/schema.hpp"

namespace ulv_server::cell_manager {

namespace {

// A database that only this connection can see: in memory, or SQLite's private temporary file.
bool is_private_database(const std::string& path) {
  return path.empty() || path == ":memory:" || path.starts_with("file::memory:") ||
         path.find("mode=memory") != std::string::npos;
}

// A reader per core, within reason (each holds its own page cache): a large reply is made into
// a spool and never waits on its client, so a reader is busy only while it reads, and large
// reads may take the whole machine as small ones do on the I/O threads.
std::size_t reader_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 32);
}

// The last copy of the service may go with a handler that ran on one of its pool's own
// threads, which cannot join itself: another thread joins the pool once that handler has
// returned.
void release_pool(std::unique_ptr<WorkerPool>& pool) {
  if (pool && pool->running_in_this_thread()) {
    std::thread([owned = std::move(pool)]() mutable { owned.reset(); }).detach();
  }
}

// How much of the database file the searching connection maps.
constexpr std::int64_t kSearchMapBytes = std::int64_t{1} << 30;

// How long an idle worker watches for the next task before it sleeps.
constexpr std::chrono::microseconds kWorkerSpin{300};

// An inline read is cut off after about this many virtual-machine steps (a fraction of a
// millisecond to a few): a cell, a small tree or a short list fits, a large subtree does not.
constexpr int kInlineStepsPerCallback = 1000;
constexpr int kInlineCallbacks = 300;

// One inline connection per thread that may read inline (the HTTP server's I/O threads).
std::size_t inline_reader_count() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

thread_local const void* inline_owner = nullptr;
thread_local ulv_server::db::Connection* inline_current = nullptr;

// The inline reader this thread took from the service of that generation.
struct ThreadInlineReader {
  std::uint64_t generation = 0;
  void* reader = nullptr;
};
thread_local ThreadInlineReader thread_inline;

std::atomic<std::uint64_t> service_generations{0};

}  // namespace

Result<WebCellManager> WebCellManager::open(const std::string& db_path) {
  queries::logger(kCellManagerTarget)->info("🗄️ WebCellManager opening database: {}", db_path);
  // The service's mutex serialises all use, so SQLite's own per-connection mutex is off.
  auto conn = db::Connection::open(
      db_path,
      db::OpenOptions{
          .read_only = false, .create = true, .full_mutex = false, .busy_timeout_ms = 5000});
  ULV_TRY(conn);
  ULV_TRY(queries::init_database(*conn));

  // Readers open once the schema is in place; each is used by one thread at a time. Inline
  // readers never wait for a lock: a busy database sends their read to a reader thread.
  std::vector<db::Connection> readers, inline_readers;
  if (!is_private_database(db_path)) {
    for (std::size_t i = 0; i < reader_count() + inline_reader_count(); ++i) {
      bool is_inline = i >= reader_count();
      auto reader =
          db::Connection::open(db_path, db::OpenOptions{.read_only = true,
                                                        .create = false,
                                                        .full_mutex = false,
                                                        .busy_timeout_ms = is_inline ? 0 : 5000});
      ULV_TRY(reader);
      (is_inline ? inline_readers : readers).push_back(std::move(reader).value());
    }
  }
  std::optional<db::Connection> searcher;
  if (!is_private_database(db_path)) {
    auto opened = db::Connection::open(
        db_path,
        db::OpenOptions{
            .read_only = true, .create = false, .full_mutex = false, .busy_timeout_ms = 5000});
    ULV_TRY(opened);
    // Reads only: writes and their syncs are unchanged.
    ULV_TRY(opened->execute_batch(fmt::format("PRAGMA mmap_size = {}", kSearchMapBytes)));
    searcher = std::move(opened).value();
  }
  auto shared = std::make_shared<Shared>(std::move(conn).value(), std::move(readers),
                                         std::move(inline_readers));
  shared->searcher = std::move(searcher);
  return WebCellManager(std::move(shared));
}

WebCellManager::Shared::Shared(db::Connection conn, std::vector<db::Connection> read_connections,
                               std::vector<db::Connection> inline_connections)
    : connection(std::move(conn)),
      pool(std::make_unique<WorkerPool>(1, kWorkerSpin)),
      readers(std::move(read_connections)),
      read_pool(
          std::make_unique<WorkerPool>(std::max<std::size_t>(readers.size(), 1), kWorkerSpin)),
      generation(++service_generations) {
  for (auto& reader : readers) idle.push_back(&reader);
  for (auto& c : inline_connections) {
    auto reader = std::make_unique<InlineReader>();
    reader->connection = std::move(c);
    sqlite3_progress_handler(
        reader->connection.handle(), kInlineStepsPerCallback,
        [](void* self) -> int {
          auto* r = static_cast<InlineReader*>(self);
          if (--r->budget_left > 0) return 0;
          r->cut_off = true;
          return 1;
        },
        reader.get());
    inline_readers.push_back(std::move(reader));
  }
}

WebCellManager::InlineLease::InlineLease(Shared& shared) : shared_(shared) {
  if (inline_current) return;  // one at a time per thread
  if (thread_inline.generation != shared_.generation) {
    auto taken = shared_.inline_taken.fetch_add(1, std::memory_order_relaxed);
    thread_inline.generation = shared_.generation;
    thread_inline.reader =
        taken < shared_.inline_readers.size() ? shared_.inline_readers[taken].get() : nullptr;
  }
  reader = static_cast<InlineReader*>(thread_inline.reader);
  if (!reader) return;
  reader->budget_left = kInlineCallbacks;
  reader->cut_off = false;
  inline_owner = &shared_;
  inline_current = &reader->connection;
}

WebCellManager::InlineLease::~InlineLease() {
  if (!reader) return;
  inline_owner = nullptr;
  inline_current = nullptr;
}

db::Connection* WebCellManager::inline_connection() const {
  return inline_owner == shared_.get() ? inline_current : nullptr;
}

WebCellManager::Shared::~Shared() {
  release_pool(pool);
  release_pool(read_pool);
}

void WebCellManager::roll_back(db::Connection& conn) {
  if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
}

WebCellManager::ReaderLease::ReaderLease(Shared& shared) : shared_(shared) {
  std::unique_lock lock(shared_.readers_mutex);
  shared_.reader_returned.wait(lock, [&] { return !shared_.idle.empty(); });
  connection = shared_.idle.back();
  shared_.idle.pop_back();
}

WebCellManager::ReaderLease::~ReaderLease() {
  {
    std::lock_guard lock(shared_.readers_mutex);
    shared_.idle.push_back(connection);
  }
  shared_.reader_returned.notify_one();
}

Result<std::optional<types::CellRecord>> WebCellManager::get_cell(const base::Uuid& id) const {
  return read_statement([&](db::Connection& c) { return queries::get_cell_record(c, id); });
}

Result<std::vector<types::CellRecord>> WebCellManager::get_tree(const base::Uuid& id) const {
  return read([&](db::Connection& c) { return queries::get_cell_tree(c, id); });
}

Result<std::vector<base::Uuid>> WebCellManager::find_children(const base::Uuid& parent_id) const {
  return read_statement([&](db::Connection& c) { return queries::find_children(c, parent_id); });
}

Result<std::vector<types::CellRecord>> WebCellManager::get_root_cells() const {
  return read([&](db::Connection& c) { return queries::get_root_cells(c); });
}

Result<bool> WebCellManager::is_embed_node(const base::Uuid& id) const {
  return read_statement([&](db::Connection& c) { return queries::is_embed_node(c, id); });
}

Result<queries::CreatedCell> WebCellManager::create_cell(
    const std::string& content, const std::optional<base::Uuid>& parent_id,
    const std::optional<base::Uuid>& previous_sibling_id,
    const std::optional<std::string>& creator) const {
  return run([&](db::Connection& c) {
    return queries::create_markdown_cell(c, content, parent_id, previous_sibling_id, creator);
  });
}

Result<std::size_t> WebCellManager::save_cell_records(
    const std::vector<types::CellRecord>& records) const {
  return run([&](db::Connection& c) { return queries::save_cell_records(c, records); });
}

Result<std::optional<types::CellRecord>> WebCellManager::update_cell(
    const base::Uuid& id, const std::string& content) const {
  // Both statements under one hold of the mutex, so no other operation comes between them.
  return run([&](db::Connection& c) -> Result<std::optional<types::CellRecord>> {
    auto changed = queries::update_cell_content(c, id, content);
    ULV_TRY(changed);
    if (!*changed) return std::optional<types::CellRecord>();
    return queries::get_cell_record(c, id);
  });
}

Result<std::optional<types::CellRecord>> WebCellManager::update_cell_properties(
    const base::Uuid& id, const std::optional<std::vector<std::string>>& tags,
    const std::optional<types::Properties>& properties) const {
  return run([&](db::Connection& c) -> Result<std::optional<types::CellRecord>> {
    auto changed = queries::update_cell_properties(c, id, tags, properties);
    ULV_TRY(changed);
    if (!*changed) return std::optional<types::CellRecord>();
    return queries::get_cell_record(c, id);
  });
}

Result<bool> WebCellManager::mark_cell_read(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::mark_cell_read(c, id); });
}

}  // namespace ulv_server::cell_manager
