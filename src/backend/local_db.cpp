#include "src/backend/local_db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/executor.hpp"
#include "server/src/db/transaction.hpp"
#include "server/src/queries/app_data.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/config/config.hpp"

namespace ulvane::backend {

namespace queries = ulv_server::queries;
using ulv_server::db::Connection;

base::Result<sqlite3*> open_local_connection(const std::filesystem::path& database_path,
                                             const char* create_table) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      database_path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    base::Error error{db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), base::ErrorKind::io};
    sqlite3_close(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kLocalBusyTimeoutMs);
  // The server keeps the file in WAL mode so that readers and the one writer do not block each
  // other; a file the server has not opened yet is switched here the same way.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, create_table, nullptr, nullptr, nullptr) != SQLITE_OK) {
    base::Error error{sqlite3_errmsg(db), base::ErrorKind::io};
    sqlite3_close(db);
    return error;
  }
  return db;
}

std::optional<std::filesystem::path> configured_database_path() {
  if (const auto* config = config::try_get_config()) return config->database_path;
  return std::nullopt;
}

base::Result<Connection> open_local_database(const std::filesystem::path& path) {
  ulv_server::db::OpenOptions options;
  options.create = false;
  options.busy_timeout_ms = kLocalBusyTimeoutMs;
  return Connection::open(path.string(), options);
}

namespace local_db {

namespace {

enum class Schema { as_found, ensured };

// Opens the file; `ensured` also sets up the schema, for the reads the main window starts with
// (the sidebar, the window state) and for the creates.
Result<Connection> open(const std::filesystem::path& database, Schema schema) {
  auto conn = open_local_database(database);
  if (conn && schema == Schema::ensured) {
    if (auto ready = queries::init_database(*conn); !ready) return std::move(ready).take_error();
  }
  return conn;
}

// Runs `work(conn)` in a transaction that takes the write lock at its start, waiting for it
// within the busy timeout. A plain transaction that reads first and writes later cannot wait:
// when the server wrote in between, its write fails at once with "database is locked".
template <typename Work>
Result<void> write_locked(const std::filesystem::path& database, Work&& work) {
  auto conn = open(database, Schema::as_found);
  ULV_TRY(conn);
  return ulv_server::db::in_transaction(*conn, ulv_server::db::TransactionMode::Immediate,
                                        std::forward<Work>(work));
}

Result<std::optional<nlohmann::ordered_json>> read_app_data(const std::filesystem::path& database,
                                                            std::string_view key) {
  auto conn = open(database, Schema::ensured);
  ULV_TRY(conn);
  return queries::get_app_data(*conn, std::string(key));
}

Result<void> save_app_data(const std::filesystem::path& database, std::string_view key,
                           const nlohmann::ordered_json& value) {
  auto conn = open(database, Schema::as_found);
  ULV_TRY(conn);
  return queries::save_app_data(*conn, std::string(key), value);
}

}  // namespace

Result<SidebarRecords> read_sidebar(const std::filesystem::path& database) {
  auto conn = open(database, Schema::ensured);
  ULV_TRY(conn);
  SidebarRecords out;
  auto folders = queries::get_all_folders(*conn);
  ULV_TRY(folders);
  auto pages = queries::get_all_pages(*conn);
  ULV_TRY(pages);
  out.folders = std::move(*folders);
  out.pages = std::move(*pages);
  return out;
}

Result<std::unordered_map<Uuid, std::int64_t>> page_unread_counts(
    const std::filesystem::path& database) {
  auto conn = open(database, Schema::as_found);
  ULV_TRY(conn);
  auto counts = queries::page_unread_counts(*conn);
  ULV_TRY(counts);
  std::unordered_map<Uuid, std::int64_t> out;
  for (const auto& entry : *counts) out[entry.page_id] = entry.unread;
  return out;
}

Result<Uuid> create_page(const std::filesystem::path& database, const std::string& title,
                         const std::optional<Uuid>& folder) {
  auto conn = open(database, Schema::ensured);
  ULV_TRY(conn);
  return queries::create_page(*conn, title, folder);
}

Result<Uuid> create_folder(const std::filesystem::path& database, const std::string& name,
                           const std::optional<Uuid>& parent) {
  auto conn = open(database, Schema::ensured);
  ULV_TRY(conn);
  return queries::create_folder(*conn, name, parent);
}

Result<void> rename_page(const std::filesystem::path& database, const Uuid& id,
                         const std::string& title) {
  auto conn = open(database, Schema::as_found);
  ULV_TRY(conn);
  return queries::rename_page(*conn, id, title);
}

Result<void> rename_folder(const std::filesystem::path& database, const Uuid& id,
                           const std::string& name) {
  auto conn = open(database, Schema::as_found);
  ULV_TRY(conn);
  return queries::rename_folder(*conn, id, name);
}

Result<void> move_page(const std::filesystem::path& database, const Uuid& id,
                       const std::optional<Uuid>& folder) {
  return write_locked(database, [&](Connection& c) { return queries::move_page(c, id, folder); });
}

Result<void> move_folder(const std::filesystem::path& database, const Uuid& id,
                         const std::optional<Uuid>& parent) {
  // The parent chain is walked before the write: the lock is held from that first read.
  return write_locked(database,
                      [&](Connection& c) { return queries::move_folder(c, id, parent); });
}

Result<void> delete_page(const std::filesystem::path& database, const Uuid& id) {
  return write_locked(database, [&](Connection& c) { return queries::delete_page(c, id); });
}

Result<void> delete_folder(const std::filesystem::path& database, const Uuid& id) {
  // The folder's subtree is read before it is marked deleted.
  return write_locked(database, [&](Connection& c) { return queries::delete_folder(c, id); });
}

Result<std::optional<std::string>> page_title(const std::filesystem::path& database,
                                              const Uuid& page) {
  auto conn = open(database, Schema::as_found);
  ULV_TRY(conn);
  return queries::get_page_title(*conn, page);
}

Result<std::vector<Uuid>> page_roots(const std::filesystem::path& database, const Uuid& page) {
  auto conn = open(database, Schema::as_found);
  ULV_TRY(conn);
  return queries::get_page_roots(*conn, page);
}

Result<void> reorder_page_roots(const std::filesystem::path& database, const Uuid& page,
                                const std::vector<Uuid>& roots) {
  return write_locked(database,
                      [&](Connection& c) { return queries::reorder_page_roots(c, page, roots); });
}

namespace {

// A page with at least this many cells right under its roots is walked in parts, side by side,
// each walker on a connection of its own: the walk looks up every cell's children one by one,
// which on a large page is what the page's unread marks wait for.
constexpr std::size_t kWalkInPartsFrom = 32;
constexpr std::size_t kWalkers = 4;

struct WalkPart {
  Uuid root;
  std::vector<Uuid> children;
};

// What the walkers of one page share. Each takes the next part not taken yet; a walker that
// begins after every part is taken does nothing, so the caller, who walks too, waits only for
// parts another walker is on.
struct Walk {
  Walk(std::filesystem::path db, std::vector<WalkPart> p)
      : database(std::move(db)), parts(std::move(p)), found(parts.size(), std::vector<Uuid>{}) {}
  bool taken() const { return next >= parts.size(); }
  void run(Connection& walker) {
    for (std::size_t i = next++; i < parts.size(); i = next++) {
      auto cells = queries::unread_cells_below_root(walker, parts[i].root, parts[i].children);
      std::lock_guard lock(mutex);
      found[i] = std::move(cells);
      if (++walked == parts.size()) all_walked.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mutex);
    all_walked.wait(lock, [this] { return walked == parts.size(); });
  }
  const std::filesystem::path database;
  const std::vector<WalkPart> parts;
  std::vector<Result<std::vector<Uuid>>> found;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_walked;
  std::size_t walked = 0;
};

}  // namespace

Result<std::vector<Uuid>> page_unread_cells(const std::filesystem::path& database,
                                            const Uuid& page, kit::BackgroundExecutor& pool) {
  auto conn = open(database, Schema::as_found);
  ULV_TRY(conn);
  auto roots = queries::page_roots_unread(*conn, page);
  ULV_TRY(roots);
  std::vector<Uuid> unread;
  std::vector<WalkPart> under;
  std::size_t children = 0;
  for (const auto& root : *roots) {
    if (root.unread) unread.push_back(root.root);
    auto below = queries::page_root_children(*conn, root.root);
    ULV_TRY(below);
    children += below->size();
    under.push_back(WalkPart{root.root, std::move(*below)});
  }
  if (children < kWalkInPartsFrom) return queries::page_unread_cells(*conn, page);
  // Parts of about the same number of children, each under one root.
  const std::size_t per_part = (children + kWalkers - 1) / kWalkers;
  std::vector<WalkPart> parts;
  for (auto& root : under) {
    for (std::size_t at = 0; at < root.children.size(); at += per_part) {
      const auto end = std::min(root.children.size(), at + per_part);
      parts.push_back(WalkPart{root.root, std::vector<Uuid>(root.children.begin() + at,
                                                           root.children.begin() + end)});
    }
  }
  auto walk = std::make_shared<Walk>(database, std::move(parts));
  // On the prompt lane: the caller may be a job of the pool, which the page's trees keep busy.
  for (std::size_t w = 1; w < std::min(kWalkers, walk->parts.size()); ++w) {
    pool.run_prompt([walk] {
      if (walk->taken()) return;
      if (auto own = open(walk->database, Schema::as_found)) walk->run(*own);
    });
  }
  walk->run(*conn);
  walk->wait();
  for (auto& part : walk->found) {
    ULV_TRY(part);
    unread.insert(unread.end(), part->begin(), part->end());
  }
  return unread;
}

Result<std::optional<Uuid>> read_current_page(const std::filesystem::path& database) {
  auto value = read_app_data(database, kCurrentPageKey);
  ULV_TRY(value);
  if (!*value || !(*value)->is_object()) return std::optional<Uuid>();
  auto member = (*value)->find("current_page_id");
  if (member == (*value)->end() || !member->is_string()) return std::optional<Uuid>();
  return Uuid::parse(member->get<std::string>());
}

Result<void> save_current_page(const std::filesystem::path& database, const Uuid& page) {
  return save_app_data(database, kCurrentPageKey, {{"current_page_id", page.to_string()}});
}

Result<std::unordered_set<Uuid>> read_expanded_folders(const std::filesystem::path& database) {
  auto value = read_app_data(database, kExpandedFoldersKey);
  ULV_TRY(value);
  std::unordered_set<Uuid> out;
  if (!*value || !(*value)->is_object()) return out;
  auto ids = (*value)->find("folder_ids");
  if (ids == (*value)->end() || !ids->is_array()) return out;
  for (const auto& element : *ids) {
    if (!element.is_string()) continue;
    if (auto id = Uuid::parse(element.get<std::string>())) out.insert(*id);
  }
  return out;
}

Result<void> save_expanded_folders(const std::filesystem::path& database,
                                   const std::unordered_set<Uuid>& folders) {
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& id : folders) ids.push_back(id.to_string());
  return save_app_data(database, kExpandedFoldersKey, {{"folder_ids", std::move(ids)}});
}

}  // namespace local_db

}  // namespace ulvane::backend
