#include "src/ui/main_window/sidebar_tree.hpp"

#include <nlohmann/json.hpp>

#include "server/src/queries/app_data.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/ui/main_window/local_db.hpp"
#include "src/ui/main_window/log.hpp"

namespace ulvane::ui::main_window::sidebar {

namespace queries = ulv_server::queries;

std::string_view kind_name(SidebarItemKind kind) {
  return kind == SidebarItemKind::Folder ? "Folder" : "Page";
}

std::vector<SidebarItem> build_sidebar_tree(const std::optional<Uuid>& parent,
                                            const FoldersByParent& folders,
                                            const PagesByFolder& pages) {
  std::vector<SidebarItem> out;
  if (auto it = folders.find(parent); it != folders.end()) {
    for (const auto& folder : it->second) {
      auto node = std::make_shared<SidebarNode>();
      node->id = folder.id;
      node->kind = SidebarItemKind::Folder;
      node->name = folder.name;
      node->parent = folder.parent_id;
      node->children = build_sidebar_tree(folder.id, folders, pages);
      out.push_back(std::move(node));
    }
  }
  if (auto it = pages.find(parent); it != pages.end()) {
    for (const auto& page : it->second) {
      auto node = std::make_shared<SidebarNode>();
      node->id = page.id;
      node->kind = SidebarItemKind::Page;
      node->name = page.title;
      node->parent = page.folder_id;
      out.push_back(std::move(node));
    }
  }
  return out;
}

SidebarData load_sidebar_data(const std::filesystem::path& database) {
  auto log = main_window_log();
  SidebarData data;
  auto conn = open_local_database(database);
  if (!conn) {
    log->error("Failed to open database: {}", conn.error());
    return data;
  }
  if (auto init = queries::init_database(*conn); !init) {
    log->error("Failed to initialize database: {}", init.error());
    return data;
  }
  auto folders = queries::get_all_folders(*conn);
  if (!folders) {
    log->error("Failed to load folders: {}", folders.error());
    return data;
  }
  auto pages = queries::get_all_pages(*conn);
  if (!pages) {
    log->error("Failed to load pages: {}", pages.error());
    return data;
  }
  // The counts walk every page's cells: they are read beside the caller's next steps (opening
  // a page's trees, say) and waited for by the first frame that shows them.
  data.unread_counts = PendingRead<UnreadCounts>::start([database] {
    UnreadCounts unread;
    auto conn = open_local_database(database);
    if (!conn) {
      main_window_log()->error("Failed to open database: {}", conn.error());
      return unread;
    }
    if (auto counts = queries::page_unread_counts(*conn); counts) {
      for (const auto& entry : *counts) unread[entry.page_id] = entry.unread;
    } else {
      main_window_log()->error("Failed to load unread counts: {}", counts.error());
    }
    return unread;
  });
  FoldersByParent folder_groups;
  for (auto& folder : *folders) folder_groups[folder.parent_id].push_back(std::move(folder));
  PagesByFolder page_groups;
  for (auto& page : *pages) page_groups[page.folder_id].push_back(std::move(page));
  data.items = build_sidebar_tree(std::nullopt, folder_groups, page_groups);
  data.complete = true;
  return data;
}

namespace {

void walk_visible(const std::vector<SidebarItem>& items, const FolderIdSet& expanded,
                  std::size_t depth, std::vector<VisibleRow>& out) {
  for (const auto& item : items) {
    out.push_back({item, depth});
    if (item->kind == SidebarItemKind::Folder && expanded.count(item->id)) {
      walk_visible(item->children, expanded, depth + 1, out);
    }
  }
}

// The first item, depth first, for which `match` holds.
template <typename Match>
SidebarItem find_first(const std::vector<SidebarItem>& items, const Match& match) {
  for (const auto& item : items) {
    if (match(*item)) return item;
    if (auto found = find_first(item->children, match)) return found;
  }
  return nullptr;
}

}  // namespace

std::vector<VisibleRow> visible_rows(const std::vector<SidebarItem>& items,
                                     const FolderIdSet& expanded) {
  std::vector<VisibleRow> out;
  walk_visible(items, expanded, 0, out);
  return out;
}

FolderIdSet collect_folder_ids(const std::vector<SidebarItem>& items) {
  FolderIdSet out;
  find_first(items, [&](const SidebarNode& node) {
    if (node.kind == SidebarItemKind::Folder) out.insert(node.id);
    return false;
  });
  return out;
}

SidebarItem find_item(const std::vector<SidebarItem>& items, const Uuid& id) {
  return find_first(items, [&](const SidebarNode& node) { return node.id == id; });
}

std::optional<std::optional<Uuid>> find_item_parent(const std::vector<SidebarItem>& items,
                                                    const Uuid& id) {
  if (auto item = find_item(items, id)) return item->parent;
  return std::nullopt;
}

bool contains_page(const std::vector<SidebarItem>& items, const Uuid& id) {
  return find_first(items, [&](const SidebarNode& node) {
           return node.kind == SidebarItemKind::Page && node.id == id;
         }) != nullptr;
}

FolderIdSet read_expanded_folders(const std::filesystem::path& database) {
  auto log = main_window_log();
  FolderIdSet out;
  auto conn = open_local_database(database);
  if (!conn) {
    log->error("Failed to open database to load expanded folders: {}", conn.error());
    return out;
  }
  if (auto init = queries::init_database(*conn); !init) {
    log->error("Failed to init database to load expanded folders: {}", init.error());
    return out;
  }
  auto value = queries::get_app_data(*conn, std::string(kExpandedFoldersKey));
  if (!value) {
    log->error("Failed to read persisted expanded folders: {}", value.error());
    return out;
  }
  if (!*value || !(*value)->is_object()) return out;
  auto ids = (*value)->find("folder_ids");
  if (ids == (*value)->end() || !ids->is_array()) return out;
  for (const auto& element : *ids) {
    if (!element.is_string()) continue;
    if (auto id = Uuid::parse(element.get<std::string>())) out.insert(*id);
  }
  return out;
}

void persist_expanded_folders(const std::filesystem::path& database, const FolderIdSet& folders) {
  auto log = main_window_log();
  auto conn = open_local_database(database);
  if (!conn) {
    log->error("Failed to open database to persist expanded folders: {}", conn.error());
    return;
  }
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& id : folders) ids.push_back(id.to_string());
  nlohmann::ordered_json value = {{"folder_ids", std::move(ids)}};
  if (auto saved = queries::save_app_data(*conn, std::string(kExpandedFoldersKey), value); !saved) {
    log->error("Failed to persist expanded folders: {}", saved.error());
  }
}

}  // namespace ulvane::ui::main_window::sidebar
