#include "src/ui/main_window/sidebar_ops.hpp"

#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/ui/main_window/local_db.hpp"
#include "src/ui/main_window/log.hpp"

namespace ulvane::ui::main_window::sidebar_ops {

namespace queries = ulv_server::queries;
using ulv_server::db::Connection;

namespace {

// Opens the file (and sets up the schema for the creates); the failure is logged here.
Result<Connection> open(const std::filesystem::path& database, bool init) {
  auto conn = open_local_database(database);
  if (!conn) {
    main_window_log()->error("Failed to open database: {}", conn.error());
    return conn;
  }
  if (init) {
    if (auto ready = queries::init_database(*conn); !ready) {
      main_window_log()->error("Failed to initialize database: {}", ready.error());
      return std::move(ready).take_error();
    }
  }
  return conn;
}

}  // namespace

std::string optional_id_text(const std::optional<Uuid>& id) {
  return id ? "Some(" + id->to_string() + ")" : "None";
}

Result<Uuid> create_page(const std::filesystem::path& database, const std::optional<Uuid>& folder) {
  auto conn = open(database, true);
  if (!conn) return std::move(conn).take_error();
  auto id = queries::create_page(*conn, std::string(kNewPageTitle), folder);
  if (!id) main_window_log()->error("Failed to create page: {}", id.error());
  return id;
}

Result<Uuid> create_folder(const std::filesystem::path& database,
                           const std::optional<Uuid>& parent) {
  auto conn = open(database, true);
  if (!conn) return std::move(conn).take_error();
  auto id = queries::create_folder(*conn, std::string(kNewFolderName), parent);
  if (!id) main_window_log()->error("Failed to create folder: {}", id.error());
  return id;
}

Result<void> delete_item(const std::filesystem::path& database, SidebarItemKind kind,
                         const Uuid& id) {
  auto conn = open(database, false);
  if (!conn) return std::move(conn).take_error();
  // A folder's subtree is read before it is marked deleted: take the write lock first.
  auto deleted = in_write_transaction(*conn, [&](Connection& c) {
    return kind == SidebarItemKind::Page ? queries::delete_page(c, id)
                                         : queries::delete_folder(c, id);
  });
  if (!deleted) {
    main_window_log()->error("Failed to delete {} {}: {}", kind, id.to_string(), deleted.error());
  }
  return deleted;
}

Result<void> move_item(const std::filesystem::path& database, SidebarItemKind kind, const Uuid& id,
                       const std::optional<Uuid>& new_parent) {
  auto conn = open(database, false);
  if (!conn) return std::move(conn).take_error();
  // move_folder walks the parent chain and refuses a cycle; the write lock is held from the
  // first read so the server cannot write in between.
  auto moved = in_write_transaction(*conn, [&](Connection& c) {
    return kind == SidebarItemKind::Page ? queries::move_page(c, id, new_parent)
                                         : queries::move_folder(c, id, new_parent);
  });
  if (!moved) {
    main_window_log()->error("Failed to move {} {}: {}", kind, id.to_string(), moved.error());
  }
  return moved;
}

Result<void> rename_item(const std::filesystem::path& database, SidebarItemKind kind,
                         const Uuid& id, const std::string& name) {
  auto conn = open(database, false);
  if (!conn) return std::move(conn).take_error();
  auto renamed = kind == SidebarItemKind::Page ? queries::rename_page(*conn, id, name)
                                               : queries::rename_folder(*conn, id, name);
  if (!renamed) {
    main_window_log()->error("Failed to rename {} {}: {}", kind, id.to_string(), renamed.error());
  }
  return renamed;
}

}  // namespace ulvane::ui::main_window::sidebar_ops
