#pragma once
// The local reads that show the last page at start-up: the sidebar with its unread counts and
// its expanded folders, and the page's unread cells. They begin as soon as start-up knows the page,
// before the main window is made, each on the pool's prompt lane beside the reads of the page's
// trees (which keep the pool busy); the first main window takes them instead of reading the same
// again.
// What start-up does not take is dropped once the window is made: a later window reads anew.

#include <filesystem>
#include <optional>

#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"
#include "src/ui/main_window/pending_read.hpp"
#include "src/ui/main_window/sidebar_tree.hpp"

namespace ulvane::ui::main_window {

using PageUnread = std::optional<cells_editor::IdSet>;

struct StartSidebar {
  sidebar::SidebarData data;
  sidebar::FolderIdSet expanded;
};

void begin_start_reads(kit::App& app, const std::filesystem::path& database,
                       const base::Uuid& page);
// The page start-up found to open for this file, while its reads are held.
std::optional<base::Uuid> start_page(kit::App& app, const std::filesystem::path& database);
// What start-up began for this file, once; none when it began nothing or it was taken.
std::optional<PendingRead<StartSidebar>> take_start_sidebar(kit::App& app,
                                                            const std::filesystem::path& database);
std::optional<PendingRead<PageUnread>> take_start_unread(kit::App& app,
                                                         const std::filesystem::path& database,
                                                         const base::Uuid& page);
void end_start_reads(kit::App& app);

}  // namespace ulvane::ui::main_window
