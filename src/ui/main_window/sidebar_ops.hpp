#pragma once
// Writes of folders and pages straight into the local database file, for the sidebar's
// requests: the item's kind picks the backend's operation, and a failure is logged here. None
// raises a change event.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "src/ui/main_window/sidebar_tree.hpp"

namespace ulvane::ui::main_window::sidebar_ops {

using base::Result;
using base::Uuid;
using sidebar::SidebarItemKind;

inline constexpr std::string_view kNewPageTitle = "Untitled";
inline constexpr std::string_view kNewFolderName = "New Folder";

// "None" or "Some(<uuid>)", as the log lines print an optional folder.
std::string optional_id_text(const std::optional<Uuid>& id);

Result<Uuid> create_page(const std::filesystem::path& database, const std::optional<Uuid>& folder);
Result<Uuid> create_folder(const std::filesystem::path& database,
                           const std::optional<Uuid>& parent);
Result<void> delete_item(const std::filesystem::path& database, SidebarItemKind kind,
                         const Uuid& id);
// A folder is never moved under itself or one of its descendants: the check walks the parents
// as the database holds them, since the sidebar may be older than an edit from elsewhere.
Result<void> move_item(const std::filesystem::path& database, SidebarItemKind kind, const Uuid& id,
                       const std::optional<Uuid>& new_parent);
Result<void> rename_item(const std::filesystem::path& database, SidebarItemKind kind,
                         const Uuid& id, const std::string& name);

}  // namespace ulvane::ui::main_window::sidebar_ops
