/*
 * Turns the flat folder and page records of the local database into a nested tree, and answers
 * questions about that tree. Loading groups the records by parent, then builds downwards from the
 * empty parent, while the unread counts are read separately on the pool. The lookups share one
 * depth-first search that takes a predicate, and the visible rows come from a second walk that
 * also consults the set of expanded folders. That set is loaded and saved on its own, so a tree
 * can be built without it.
 */
#include "src/ui/main_window/sidebar_tree.hpp"

#include "src/ui/main_window/log.hpp"

namespace ulvane::ui::main_window::sidebar {

namespace local_db = backend::local_db;

std::string_view kind_name(SidebarItemKind kind) {
  return kind == SidebarItemKind::Folder ? "Folder" : "Page";
}

// Looks up the children of one parent and calls itself for each folder found. Starting from the
// empty parent, it cannot loop even if stored parents form a ring, as long as folder ids are
// unique: with A under B and B under A, neither is listed under the empty parent, so neither is
// reached.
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

SidebarData load_sidebar_data(const std::filesystem::path& database,
                              kit::BackgroundExecutor& pool, CountsRead counts) {
  auto log = main_window_log();
  SidebarData data;
  auto records = local_db::read_sidebar(database);
  if (!records) {
    log->error("Failed to load the sidebar: {}", records.error());
    // The result goes back with `complete` still false and no read of the counts begun, so the
    // caller can tell a failed load from a database that has no items.
    return data;
  }
  // The counts walk every page's cells: they are read beside the caller's next steps (opening
  // a page's trees, say), and the sidebar draws its dots once they are read.
  auto read_counts = [database] {
    // The job holds its own copy of the path, since it may run after the caller's reference has
    // gone. A failure yields an empty map and leaves `complete` alone, as the tree itself is still
    // good.
    auto counts = local_db::page_unread_counts(database);
    if (!counts) {
      main_window_log()->error("Failed to load unread counts: {}", counts.error());
      return UnreadCounts{};
    }
    return std::move(*counts);
  };
  data.unread_counts = counts == CountsRead::queued
                           ? PendingRead<UnreadCounts>::start(pool, read_counts)
                           : PendingRead<UnreadCounts>::start_now(pool, read_counts);
  FoldersByParent folder_groups;
  // The record is moved from inside push_back, after its parent id has served as the key, so the
  // lookup still sees the id intact. Appending keeps the order read within each group.
  for (auto& folder : records->folders) folder_groups[folder.parent_id].push_back(std::move(folder));
  PagesByFolder page_groups;
  for (auto& page : records->pages) page_groups[page.folder_id].push_back(std::move(page));
  data.items = build_sidebar_tree(std::nullopt, folder_groups, page_groups);
  data.complete = true;
  return data;
}

namespace {

// Appends rows in display order. With top-level folder A expanded, holding collapsed folder B and
// page P, and a top-level page Q after it, the rows are A at depth 0, B at 1, P at 1, Q at 0. A
// folder expanded inside a collapsed one adds no rows, though its id stays in the set.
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
    // A parent is tested before its children, and a null result from a subtree means the search
    // goes on with the next sibling.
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
  // The predicate refuses every node, which makes the search visit the whole tree; the ids are
  // gathered as a side effect and the null result is dropped.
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
  // For a top-level item this returns an outer optional that is set and an inner one that is
  // empty. Callers must test the outer one first, or they would confuse "at the top level" with
  // "not in the tree".
  if (auto item = find_item(items, id)) return item->parent;
  return std::nullopt;
}

bool contains_page(const std::vector<SidebarItem>& items, const Uuid& id) {
  return find_first(items, [&](const SidebarNode& node) {
           return node.kind == SidebarItemKind::Page && node.id == id;
         }) != nullptr;
}

FolderIdSet read_expanded_folders(const std::filesystem::path& database) {
  auto folders = local_db::read_expanded_folders(database);
  if (!folders) {
    main_window_log()->error("Failed to load expanded folders: {}", folders.error());
    return {};
  }
  return std::move(*folders);
}

void persist_expanded_folders(const std::filesystem::path& database, const FolderIdSet& folders) {
  if (auto saved = local_db::save_expanded_folders(database, folders); !saved) {
    main_window_log()->error("Failed to persist expanded folders: {}", saved.error());
  }
}

}  // namespace ulvane::ui::main_window::sidebar
