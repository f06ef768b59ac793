/*
 * Carries out the sidebar's edits of pages and folders on the local database and logs what fails.
 * Each edit makes one backend call, writes an error line if that call fails, and hands the
 * backend's result back unchanged, so the caller still has to look at it to learn of the failure.
 * The functions share no state and need no order among themselves.
 */
#include "src/ui/main_window/sidebar_ops.hpp"

#include "src/backend/local_db.hpp"
#include "src/ui/main_window/log.hpp"

namespace ulvane::ui::main_window::sidebar_ops {

namespace local_db = backend::local_db;

std::string optional_id_text(const std::optional<Uuid>& id) {
  return id ? "Some(" + id->to_string() + ")" : "None";
}

Result<Uuid> create_page(const std::filesystem::path& database, const std::optional<Uuid>& folder) {
  // The title constant is a string_view, hence the explicit copy into a std::string. With no
  // folder given, the page belongs to the top level, which the tree builder finds under the empty
  // parent.
  auto id = local_db::create_page(database, std::string(kNewPageTitle), folder);
  if (!id) main_window_log()->error("Failed to create page: {}", id.error());
  return id;
}

Result<Uuid> create_folder(const std::filesystem::path& database,
                           const std::optional<Uuid>& parent) {
  auto id = local_db::create_folder(database, std::string(kNewFolderName), parent);
  if (!id) main_window_log()->error("Failed to create folder: {}", id.error());
  return id;
}

Result<void> delete_item(const std::filesystem::path& database, SidebarItemKind kind,
                         const Uuid& id) {
  // Only Page is tested, here and in the move and rename below, so a third kind added to the enum
  // would silently be handled as a folder.
  auto deleted = kind == SidebarItemKind::Page ? local_db::delete_page(database, id)
                                               : local_db::delete_folder(database, id);
  if (!deleted) {
    main_window_log()->error("Failed to delete {} {}: {}", kind, id.to_string(), deleted.error());
  }
  return deleted;
}

Result<void> move_item(const std::filesystem::path& database, SidebarItemKind kind, const Uuid& id,
                       const std::optional<Uuid>& new_parent) {
  auto moved = kind == SidebarItemKind::Page ? local_db::move_page(database, id, new_parent)
                                             : local_db::move_folder(database, id, new_parent);
  if (!moved) {
    main_window_log()->error("Failed to move {} {}: {}", kind, id.to_string(), moved.error());
  }
  return moved;
}

Result<void> rename_item(const std::filesystem::path& database, SidebarItemKind kind,
                         const Uuid& id, const std::string& name) {
  auto renamed = kind == SidebarItemKind::Page ? local_db::rename_page(database, id, name)
                                               : local_db::rename_folder(database, id, name);
  if (!renamed) {
    main_window_log()->error("Failed to rename {} {}: {}", kind, id.to_string(), renamed.error());
  }
  return renamed;
}

}  // namespace ulvane::ui::main_window::sidebar_ops
