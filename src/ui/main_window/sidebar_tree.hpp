#pragma once
// The sidebar's tree of folders and pages, read whole from the local database on every load,
// and the set of expanded folders kept in the application data.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/main_window/pending_read.hpp"

namespace ulvane::ui::main_window::sidebar {

using base::Uuid;
using main_window::PendingRead;

enum class SidebarItemKind : std::uint8_t { Folder, Page };
std::string_view kind_name(SidebarItemKind kind);  // "Folder" or "Page"

struct SidebarNode;
// Nodes are shared and never change once built; a load builds a new tree.
using SidebarItem = std::shared_ptr<const SidebarNode>;

struct SidebarNode {
  Uuid id;
  SidebarItemKind kind = SidebarItemKind::Page;
  std::string name;
  std::optional<Uuid> parent;         // the folder's parent, or the page's folder
  std::vector<SidebarItem> children;  // child folders, then pages; empty for a page
};

using UnreadCounts = std::unordered_map<Uuid, std::int64_t>;
using FolderIdSet = std::unordered_set<Uuid>;

struct SidebarData {
  std::vector<SidebarItem> items;
  PendingRead<UnreadCounts> unread_counts;
  // False when the folders or pages could not be read: the empty tree then says nothing about
  // which folders exist.
  bool complete = false;
};

struct VisibleRow {
  SidebarItem item;
  std::size_t depth = 0;
};

using backend::local_db::kExpandedFoldersKey;

using FoldersByParent =
    std::unordered_map<std::optional<Uuid>, std::vector<backend::FolderRecord>>;
using PagesByFolder =
    std::unordered_map<std::optional<Uuid>, std::vector<backend::PageRecord>>;

// Folders first, then pages, each group in the order read. Items whose parent is not in the
// maps are never reached, so a folder or page under a deleted folder stays hidden.
std::vector<SidebarItem> build_sidebar_tree(const std::optional<Uuid>& parent,
                                            const FoldersByParent& folders,
                                            const PagesByFolder& pages);

// How the unread counts are read beside what the caller does next: queued on the pool, where
// counts superseded before they begin are never read, or at once on its prompt lane (opening a
// page, while the pool reads the page's trees).
enum class CountsRead { queued, at_once };

// The tree now; the unread counts on `pool` as `counts` says.
SidebarData load_sidebar_data(const std::filesystem::path& database,
                              kit::BackgroundExecutor& pool, CountsRead counts);

// Depth-first, listing a folder's children only while it is expanded.
std::vector<VisibleRow> visible_rows(const std::vector<SidebarItem>& items,
                                     const FolderIdSet& expanded);
FolderIdSet collect_folder_ids(const std::vector<SidebarItem>& items);
SidebarItem find_item(const std::vector<SidebarItem>& items, const Uuid& id);
// Not found: none; found: the item's parent (itself optional).
std::optional<std::optional<Uuid>> find_item_parent(const std::vector<SidebarItem>& items,
                                                    const Uuid& id);
bool contains_page(const std::vector<SidebarItem>& items, const Uuid& id);

// The persisted expanded folders; an empty set on any failure (logged) or a missing key.
FolderIdSet read_expanded_folders(const std::filesystem::path& database);
void persist_expanded_folders(const std::filesystem::path& database, const FolderIdSet& folders);

}  // namespace ulvane::ui::main_window::sidebar

template <>
struct fmt::formatter<ulvane::ui::main_window::sidebar::SidebarItemKind>
    : fmt::formatter<std::string_view> {
  auto format(ulvane::ui::main_window::sidebar::SidebarItemKind kind, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(
        ulvane::ui::main_window::sidebar::kind_name(kind), ctx);
  }
};
